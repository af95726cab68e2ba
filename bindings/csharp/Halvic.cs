// Halvic for C# (.NET, Mono, Unity): one VRPN analog device through the
// Halvic shared library (Halvic.dll, libHalvic.so). Drop this file into a
// project and put the library where the runtime's loader finds it: beside
// the program, or in a Unity package's Runtime/Plugins/x86_64 folder.
using System;
using System.Runtime.InteropServices;

namespace Halvic
{
    /// <summary>The latest values of the seven channels; the library's
    /// 28-byte C record, field for field.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct DeviceReading
    {
        /// <summary>Its channel truncated toward zero.</summary>
        public int Buttons;
        /// <summary>The others: the nearest 32-bit float of their channel.</summary>
        public float Yaw;
        public float Pitch;
        public float Roll;
        public float DeltaX;
        public float DeltaY;
        public float DeltaZ;

        public override string ToString()
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture,
                "Buttons {0} Yaw {1} Pitch {2} Roll {3} DeltaX {4} DeltaY {5} DeltaZ {6}",
                Buttons, Yaw, Pitch, Roll, DeltaX, DeltaY, DeltaZ);
        }
    }

    /// <summary>The library's four functions. Prefer <see cref="Device"/>,
    /// which keeps to the library's rules (set up only while stopped, one
    /// run at a time).</summary>
    public static class NativeMethods
    {
        // The loader adds the system's prefix and suffix: Halvic.dll on
        // Windows, libHalvic.so on Linux.
        public const string LibraryName = "Halvic";

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern void Halvic_SetupDevice(
            [MarshalAs(UnmanagedType.LPUTF8Str)] string deviceAddress,
            int buttonsChannel, int yawChannel, int pitchChannel, int rollChannel,
            int deltaXChannel, int deltaYChannel, int deltaZChannel);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern void Halvic_StartDevice();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern void Halvic_StopDevice();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern void Halvic_ReadDevice(out DeviceReading reading);
    }

    /// <summary>
    /// One device. The library serves one device per process: starting a
    /// second Device while one runs throws InvalidOperationException. Start,
    /// Stop and Dispose may be called from any thread; Read never blocks.
    /// The library prints one status line on standard output when a run
    /// starts ("Good! VRPN Analog connection Created", or "Error: cannot
    /// connect to analog device" for an address it cannot use).
    /// </summary>
    public sealed class Device : IDisposable
    {
        private static readonly object Gate = new object();
        private static Device running;
        private static bool exitHooked;

        private readonly string address;
        private readonly int[] channels;
        private bool disposed;

        /// <summary>Sets the library up for the device at
        /// <paramref name="address"/> (such as "iOS0@localhost") and the given
        /// channel indices. Throws DllNotFoundException when the library
        /// cannot be found.</summary>
        public Device(string address, int buttons = 0, int yaw = 1, int pitch = 2, int roll = 3,
                      int deltaX = 4, int deltaY = 5, int deltaZ = 6)
        {
            if (address == null) throw new ArgumentNullException("address");
            // Everything after a NUL would be dropped on the way to the
            // library, which would then look for some other device.
            if (address.IndexOf('\0') >= 0)
                throw new ArgumentException("The device address must not contain a NUL character.", "address");
            this.address = address;
            channels = new[] { buttons, yaw, pitch, roll, deltaX, deltaY, deltaZ };
            string[] roles = { "buttons", "yaw", "pitch", "roll", "deltaX", "deltaY", "deltaZ" };
            for (int i = 0; i < channels.Length; i++)
            {
                // A negative index never matches a channel: the value would
                // read 0 for ever, like a quiet device.
                if (channels[i] < 0)
                    throw new ArgumentOutOfRangeException(roles[i], channels[i], "A channel index cannot be negative.");
            }
            lock (Gate)
            {
                HookProcessExit();
                // The configuration is the library's: changing it under a
                // running client is not allowed. Start sets it up again.
                if (running == null) SetUp();
            }
        }

        public string Address { get { return address; } }

        /// <summary>Whether this device is the one running.</summary>
        public bool IsRunning { get { lock (Gate) return running == this; } }

        /// <summary>Starts the client for this device. Does nothing if it
        /// runs already.</summary>
        public void Start()
        {
            lock (Gate)
            {
                ThrowIfDisposed();
                if (running == this) return;
                if (running != null)
                    throw new InvalidOperationException(
                        "Another Halvic.Device (\"" + running.address + "\") is running; the library serves " +
                        "one device per process, so stop or dispose that one first.");
                // Another Device may have set the library up since this one did.
                SetUp();
                NativeMethods.Halvic_StartDevice();
                running = this;
            }
        }

        /// <summary>Stops the client; returns once the library's thread has
        /// ended. Does nothing unless this device is running.</summary>
        public void Stop()
        {
            lock (Gate)
            {
                if (running != this) return;
                try
                {
                    NativeMethods.Halvic_StopDevice();
                }
                finally
                {
                    running = null;
                }
            }
        }

        /// <summary>The latest values. All zero until the first report; the
        /// library keeps the last values through a stop and a new start.</summary>
        public DeviceReading Read()
        {
            if (disposed) throw new ObjectDisposedException("Halvic.Device");
            DeviceReading reading;
            NativeMethods.Halvic_ReadDevice(out reading);
            return reading;
        }

        /// <summary>Stops the device if it runs.</summary>
        public void Dispose()
        {
            lock (Gate)
            {
                Stop();
                disposed = true;
            }
        }

        private void SetUp()
        {
            NativeMethods.Halvic_SetupDevice(address, channels[0], channels[1], channels[2], channels[3],
                                             channels[4], channels[5], channels[6]);
        }

        private void ThrowIfDisposed()
        {
            if (disposed) throw new ObjectDisposedException("Halvic.Device");
        }

        // The library's thread must end before the runtime goes away: at
        // process exit, and when Unity reloads the scripting domain while the
        // library stays loaded in the editor.
        private static void HookProcessExit()
        {
            if (exitHooked) return;
            exitHooked = true;
            AppDomain.CurrentDomain.ProcessExit += (sender, e) => StopRunning();
            AppDomain.CurrentDomain.DomainUnload += (sender, e) => StopRunning();
        }

        private static void StopRunning()
        {
            Device device;
            lock (Gate) device = running;
            if (device != null) device.Stop();
        }
    }
}
