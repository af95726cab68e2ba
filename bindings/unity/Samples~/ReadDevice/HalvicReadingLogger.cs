using Halvic;
using UnityEngine;

// Reads a VRPN analog device while this component is enabled and logs the
// reading once a second.
public class HalvicReadingLogger : MonoBehaviour
{
    [SerializeField] private string address = "iOS0@localhost";
    [SerializeField] private float secondsBetweenLogs = 1f;

    private Device device;
    private float nextLogTime;

    private void OnEnable()
    {
        device = new Device(address);
        device.Start();
        nextLogTime = Time.unscaledTime;
    }

    private void OnDisable()
    {
        // Also runs before Unity reloads scripts, so the library's thread
        // never outlives the code that started it.
        if (device != null) device.Dispose();
        device = null;
    }

    private void Update()
    {
        if (device == null || Time.unscaledTime < nextLogTime) return;
        nextLogTime = Time.unscaledTime + secondsBetweenLogs;
        Debug.Log("Halvic " + address + ": " + device.Read());
    }
}
