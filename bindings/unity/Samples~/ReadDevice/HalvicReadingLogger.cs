using System;
using Halvic;
using UnityEngine;

// Reads a VRPN analog device while this component is enabled, logs the
// reading once a second while reports come, and passes the library's
// messages on to the Console.
public class HalvicReadingLogger : MonoBehaviour
{
    [SerializeField] private string address = "iOS0@localhost";
    [SerializeField] private float secondsBetweenLogs = 1f;
    [SerializeField] private float secondsBeforeWarning = 5f;

    private Device device;
    private float nextLogTime;
    private float warnAfter;
    private bool warned;

    private void OnEnable()
    {
        try
        {
            device = new Device(address);
            // Debug.Log may be called from any thread; the messages come on
            // one of the binding's.
            device.Message += OnMessage;
            device.Start();
        }
        catch (Exception failure)
        {
            // A refused address, a missing library, no copy of it for a
            // second device: said once, and this component reads nothing.
            Debug.LogWarning("Halvic " + address + ": not started: " + failure.Message);
            if (device != null)
            {
                device.Message -= OnMessage;
                device.Dispose();
            }
            device = null;
            return;
        }
        nextLogTime = Time.unscaledTime;
        warnAfter = Time.unscaledTime + secondsBeforeWarning;
        warned = false;
    }

    private void OnDisable()
    {
        // Also runs before Unity reloads scripts, so the library's thread
        // never outlives the code that started it.
        if (device != null)
        {
            device.Message -= OnMessage;
            device.Dispose();
        }
        device = null;
    }

    private static void OnMessage(object sender, DeviceMessage message)
    {
        if (message.IsProblem) Debug.LogWarning("Halvic: " + message.Line);
        else Debug.Log("Halvic: " + message.Line);
    }

    private void Update()
    {
        if (device == null) return;
        if (!warned && !device.IsReceiving && Time.unscaledTime >= warnAfter)
        {
            // Said once: the library's own messages tell what changes later.
            warned = true;
            Debug.LogWarning("Halvic " + address + ": no report after " + secondsBeforeWarning + " s (" +
                             (device.IsConnected ? "connected; is the device name right? Names are case-sensitive"
                                                 : "not connected; is the server running?") + ")");
        }
        if (Time.unscaledTime < nextLogTime) return;
        nextLogTime = Time.unscaledTime + secondsBetweenLogs;
        // Only values of a report of this run: never zeros passed off as a
        // reading, nor what an earlier run left.
        bool fresh;
        DeviceReading reading = device.Read(out fresh);
        if (fresh) Debug.Log("Halvic " + address + ": " + reading);
    }
}
