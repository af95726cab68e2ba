// Halvic for C# (.NET, Mono, Unity): one VRPN analog device through the
// Halvic shared library (Halvic.dll, libHalvic.so.1). Drop this folder into a
// project and put the library where the runtime's loader finds it: beside
// the program, on the system's library path (an installed package), or in a
// Unity package's Runtime/Plugins/x86_64 folder.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Halvic
{
    /// <summary>
    /// One device. The library serves one device per loaded copy: the first
    /// running Device uses the copy the runtime loads by name (see
    /// <see cref="NativeMethods"/>); each further one started while others
    /// run gets a private copy of the library file, loaded apart. Start, Stop
    /// and Dispose may be called from any thread; Read never blocks.
    /// The library's lines (connected, lost, ...) come as <see cref="Message"/>
    /// events, not on standard output or error.
    /// </summary>
    public sealed class Device : IDisposable
    {
        // Start, stop and the copies they claim take turns under it.
        internal static readonly object Gate = new object();
        private static bool exitHooked;
        private static string libraryFile;

        // How long a start waits for the library's start line to come through.
        private static readonly TimeSpan StartLineWait = TimeSpan.FromSeconds(5);

        private static readonly DeviceReading Zeros = new DeviceReading();

        private readonly string address;
        private readonly int[] channels;
        private LoadedCopy copy;  // of the current or last run
        private volatile Run run;  // the current one, read without the gate
        private volatile Values last = new Values(Zeros);
        private bool disposed;

        /// <summary>The library's lines of this device's runs, each with its
        /// kind. Raised on a thread of the binding, never on the caller's;
        /// handlers must not block for long.</summary>
        public event EventHandler<DeviceMessage> Message;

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
                copy = LoadedCopy.Primary;
                // Binds the library now, so that a missing one shows here.
                // The configuration is the library's: changing it under a
                // running client is not allowed. Start sets it up again.
                if (!copy.Busy) copy.Setup(address, channels);
            }
        }

        /// <summary>The library file that private copies are made from, for
        /// devices started while others run. By default the file the copy
        /// loaded by name came from, as the system's loader tells it (else
        /// Halvic.dll or libHalvic.so beside the program); set it to use
        /// another.</summary>
        public static string LibraryFile
        {
            get
            {
                lock (Gate)
                {
                    if (libraryFile != null) return libraryFile;
                    string loaded = PrimaryLibrary.LoadedFile();
                    if (loaded != null) return loaded;
                    string name = Platform.IsWindows ? "Halvic.dll" : Platform.IsMacOS ? "libHalvic.dylib" : "libHalvic.so";
                    return Path.Combine(AppDomain.CurrentDomain.BaseDirectory, name);
                }
            }
            set { lock (Gate) libraryFile = value; }
        }

        public string Address { get { return address; } }

        /// <summary>Whether this device runs.</summary>
        public bool IsRunning { get { lock (Gate) return copy.Running == this; } }

        /// <summary>Whether the library says it is connected in this run.</summary>
        public bool IsConnected { get { lock (Gate) return copy.Running == this && copy.Lines.Connected; } }

        /// <summary>Whether a report has arrived in this run (on the current
        /// connection). Until then Read gives this device's own last values
        /// (zeros before its first report).</summary>
        public bool IsReceiving { get { lock (Gate) return copy.Running == this && copy.Lines.Receiving; } }

        /// <summary>Waits until a report of this run has arrived: true when
        /// one has, false when the time ran out or the device stopped.
        /// InvalidOperationException when it is not running.</summary>
        public bool WaitForReport(TimeSpan timeout)
        {
            LineFile lines;
            lock (Gate)
            {
                if (copy.Running != this) throw new InvalidOperationException("The device is not running; Start it first.");
                lines = copy.Lines;
            }
            lines.WaitFor(() => lines.Receiving || !lines.InRun, timeout);
            return IsReceiving;
        }

        /// <summary>Starts the client for this device. Does nothing if it
        /// runs already. Throws ArgumentException, leaving nothing running,
        /// for an address the library refuses; InvalidOperationException when
        /// another device runs and no copy of the library can be made.</summary>
        public void Start()
        {
            lock (Gate)
            {
                ThrowIfDisposed();
                if (copy.Running == this) return;
                LoadedCopy claimed;
                string file = null;
                try
                {
                    claimed = LoadedCopy.Claim(() => file = LibraryFile);
                }
                catch (Exception error)
                {
                    var others = new List<string>();
                    foreach (Device device in LoadedCopy.RunningDevices()) others.Add("\"" + device.address + "\"");
                    throw new InvalidOperationException(
                        "Another Halvic.Device (" + string.Join(", ", others.ToArray()) + ") is running, and a private " +
                        "copy of the library (" + (file ?? "its file unknown") + ") for a second one could not be made (" +
                        error.Message + "); stop or dispose that one first, or set Device.LibraryFile to the library's path.",
                        error);
                }
                copy = claimed;
                claimed.Running = this;
                LineFile lines = claimed.Lines;
                lines.BeginRun(this);
                try
                {
                    claimed.Setup(address, channels);
                    StartWithLines(claimed, lines.Path);
                    // The start line is written before the start returns; the
                    // reader has it a moment later.
                    lines.WaitFor(() => lines.Started, StartLineWait);
                    if (lines.Refused)
                        throw new ArgumentException("The Halvic library cannot use the address \"" + address + "\": " +
                                                    (lines.Refusal ?? "it refuses it"), "address");
                }
                catch
                {
                    claimed.Stop();
                    lines.EndRun();
                    claimed.Running = null;
                    throw;
                }
                run = new Run(claimed);
            }
        }

        /// <summary>Stops the client; returns once the library's thread has
        /// ended. Does nothing unless this device is running.</summary>
        public void Stop()
        {
            lock (Gate)
            {
                if (copy.Running != this) return;
                try
                {
                    copy.Stop();
                }
                finally
                {
                    // Kept before the copy is free for another device: the
                    // values are this run's only if a report of it came.
                    if (copy.Lines.ReportInRun) last = new Values(copy.Read());
                    run = null;
                    copy.Lines.EndRun();
                    copy.Running = null;
                }
            }
        }

        /// <summary>The latest values of this device's run; after it stopped,
        /// the values it ended with. Never another device's: before the first
        /// report of this device's first run all zero, and while a new run
        /// waits for its first report the values of the last run.</summary>
        public DeviceReading Read()
        {
            bool fresh;
            return Read(out fresh);
        }

        /// <summary>As <see cref="Read()"/>; <paramref name="fresh"/> is true
        /// when the values come from a report of this device's current run on
        /// the connection it has now, with every channel asked for; false for
        /// values kept from before (a stopped device, a new run or connection
        /// without a report yet, a channel missing from the reports).</summary>
        public DeviceReading Read(out bool fresh)
        {
            if (disposed) throw new ObjectDisposedException("Halvic.Device");
            Run current = run;
            if (current != null)
            {
                LineFile lines = current.Copy.Lines;
                // Judged before the values are read: the library announces a
                // first report only once its values are in place.
                bool own = lines.ReportInRun;
                bool isFresh = lines.Receiving && !lines.MissingChannel;
                DeviceReading values = current.Copy.Read();
                // Still the same run after the read: a stop keeps the run's
                // last values before the copy is free for another device.
                if (own && run == current)
                {
                    fresh = isFresh;
                    return values;
                }
            }
            fresh = false;
            return last.Reading;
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

        internal void Raise(DeviceMessage message)
        {
            EventHandler<DeviceMessage> handler = Message;
            if (handler == null) return;
            try
            {
                handler(this, message);
            }
            catch (Exception)
            {
                // A handler's mistake must not end the reader of the lines.
            }
        }

        // The variable is read by the library at each start, from the
        // process's environment: on Windows the process block, which
        // SetEnvironmentVariable writes; elsewhere the C library's, which
        // only Mono's SetEnvironmentVariable writes, so setenv is called too.
        private static void StartWithLines(LoadedCopy claimed, string path)
        {
            const string variable = "HALVIC_DIAGNOSTICS";
            string previous = Environment.GetEnvironmentVariable(variable);
            SetVariable(variable, path);
            try
            {
                claimed.Start();
            }
            finally
            {
                SetVariable(variable, previous);
            }
        }

        private static void SetVariable(string name, string value)
        {
            Environment.SetEnvironmentVariable(name, value);
            if (Platform.IsWindows) return;
            try
            {
                if (value == null) Posix.unsetenv(name);
                else Posix.setenv(name, value, 1);
            }
            catch (Exception)
            {
                // No C library by that name: the runtime's own call stands.
            }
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
            foreach (Device device in LoadedCopy.RunningDevices()) device.Stop();
            LoadedCopy.RemoveCopies();
        }

        private sealed class Run
        {
            public Run(LoadedCopy copy) { Copy = copy; }
            public LoadedCopy Copy { get; private set; }
        }

        // A reading in one reference, so that a reader never sees half of one.
        private sealed class Values
        {
            public Values(DeviceReading reading) { Reading = reading; }
            public DeviceReading Reading { get; private set; }
        }

        private static class Posix
        {
            [DllImport("libc", CharSet = CharSet.Ansi)]
            public static extern int setenv(string name, string value, int overwrite);

            [DllImport("libc", CharSet = CharSet.Ansi)]
            public static extern int unsetenv(string name);
        }

        internal static string[] PrivateCopyFiles() { return LoadedCopy.CopyFiles(); }
    }
}
