// Halvic for C# (.NET, Mono, Unity): one VRPN analog device through the
// Halvic shared library (Halvic.dll, libHalvic.so). Drop this file into a
// project and put the library where the runtime's loader finds it: beside
// the program, or in a Unity package's Runtime/Plugins/x86_64 folder.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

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

    /// <summary>The library's four functions, of the copy the runtime loads
    /// by name. Prefer <see cref="Device"/>, which keeps to the library's
    /// rules (set up only while stopped, one run per loaded copy).</summary>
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

    /// <summary>What a line of the library says.</summary>
    public enum MessageKind
    {
        /// <summary>A run began ("Good! VRPN Analog connection Created").</summary>
        Started,
        /// <summary>The address cannot be used ("Error: cannot connect to
        /// analog device", and the line saying why).</summary>
        Refused,
        /// <summary>Connected to the server.</summary>
        Connected,
        /// <summary>The first report of a connection arrived.</summary>
        Receiving,
        /// <summary>The connection was lost; the library reconnects.</summary>
        ConnectionLost,
        /// <summary>Anything else: retries, a device without reports, a
        /// missing channel, a misbehaving server.</summary>
        Warning,
    }

    /// <summary>One line of the library, as <see cref="Device.Message"/>
    /// hands it on.</summary>
    public sealed class DeviceMessage : EventArgs
    {
        public DeviceMessage(string line, MessageKind kind, string address)
        {
            Line = line;
            Kind = kind;
            Address = address;
        }

        /// <summary>The line without its time stamp.</summary>
        public string Line { get; private set; }
        public MessageKind Kind { get; private set; }
        /// <summary>The address of the device whose run wrote it.</summary>
        public string Address { get; private set; }
        /// <summary>True for kinds that report a problem.</summary>
        public bool IsProblem
        {
            get { return Kind == MessageKind.Refused || Kind == MessageKind.ConnectionLost || Kind == MessageKind.Warning; }
        }

        public override string ToString() { return Line; }
    }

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
        private static readonly object Gate = new object();
        private static bool exitHooked;
        private static string libraryFile;

        // How long a start waits for the library's start line to come through.
        private static readonly TimeSpan StartLineWait = TimeSpan.FromSeconds(5);

        private readonly string address;
        private readonly int[] channels;
        private LoadedCopy copy;  // of the current or last run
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
        /// devices started while others run. By default Halvic.dll or
        /// libHalvic.so beside the program; set it where the runtime finds
        /// the library elsewhere (a Unity plugin folder).</summary>
        public static string LibraryFile
        {
            get
            {
                lock (Gate)
                {
                    if (libraryFile != null) return libraryFile;
                    string name = Environment.OSVersion.Platform == PlatformID.Win32NT ? "Halvic.dll" : "libHalvic.so";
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
        /// connection). Until then Read gives zeros or an earlier run's values,
        /// which the library keeps.</summary>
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
                try
                {
                    claimed = LoadedCopy.Claim(LibraryFile);
                }
                catch (Exception error)
                {
                    var others = new List<string>();
                    foreach (Device device in LoadedCopy.RunningDevices()) others.Add("\"" + device.address + "\"");
                    throw new InvalidOperationException(
                        "Another Halvic.Device (" + string.Join(", ", others.ToArray()) + ") is running, and a private " +
                        "copy of the library for a second one could not be made (" + error.Message + "); stop or " +
                        "dispose that one first, or set Device.LibraryFile to the library's path.", error);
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
                    copy.Lines.EndRun();
                    copy.Running = null;
                }
            }
        }

        /// <summary>The latest values. All zero until the first report; the
        /// library keeps the last values through a stop and a new start
        /// (<see cref="IsReceiving"/> tells them apart).</summary>
        public DeviceReading Read()
        {
            if (disposed) throw new ObjectDisposedException("Halvic.Device");
            return copy.Read();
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
            if (Environment.OSVersion.Platform == PlatformID.Win32NT) return;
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

        private static class Posix
        {
            [DllImport("libc", CharSet = CharSet.Ansi)]
            public static extern int setenv(string name, string value, int overwrite);

            [DllImport("libc", CharSet = CharSet.Ansi)]
            public static extern int unsetenv(string name);
        }

        // One loaded copy of the library: its four functions, its lines and
        // the device running on it. Used under Gate only.
        private sealed class LoadedCopy
        {
            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            private delegate void SetupFn([MarshalAs(UnmanagedType.LPUTF8Str)] string deviceAddress,
                                          int b, int y, int p, int r, int dx, int dy, int dz);
            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            private delegate void VoidFn();
            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            private delegate void ReadFn(out DeviceReading reading);

            public static readonly LoadedCopy Primary = new LoadedCopy(null, IntPtr.Zero);
            private static readonly List<LoadedCopy> Copies = new List<LoadedCopy>();
            private static string folder;

            private readonly SetupFn setup;
            private readonly VoidFn start, stop;
            private readonly ReadFn read;
            private LineFile lines;

            private LoadedCopy(string path, IntPtr module)
            {
                FilePath = path;
                if (module == IntPtr.Zero) return;
                setup = Bind<SetupFn>(module, "Halvic_SetupDevice");
                start = Bind<VoidFn>(module, "Halvic_StartDevice");
                stop = Bind<VoidFn>(module, "Halvic_StopDevice");
                read = Bind<ReadFn>(module, "Halvic_ReadDevice");
            }

            public string FilePath { get; private set; }
            public Device Running { get; set; }
            public bool Busy { get { return Running != null; } }

            public LineFile Lines
            {
                get { return lines ?? (lines = new LineFile(Path.Combine(Folder(), "lines-" + Guid.NewGuid().ToString("N") + ".log"))); }
            }

            public void Setup(string address, int[] c)
            {
                if (setup == null) NativeMethods.Halvic_SetupDevice(address, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
                else setup(address, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
            }

            public void Start()
            {
                if (start == null) NativeMethods.Halvic_StartDevice(); else start();
            }

            public void Stop()
            {
                if (stop == null) NativeMethods.Halvic_StopDevice(); else stop();
            }

            public DeviceReading Read()
            {
                DeviceReading reading;
                if (read == null) NativeMethods.Halvic_ReadDevice(out reading); else read(out reading);
                return reading;
            }

            public static IEnumerable<Device> RunningDevices()
            {
                var found = new List<Device>();
                lock (Gate)
                {
                    if (Primary.Running != null) found.Add(Primary.Running);
                    foreach (LoadedCopy c in Copies)
                        if (c.Running != null) found.Add(c.Running);
                }
                return found;
            }

            // A copy with no run: the primary when free, else a free private
            // copy, else a new one of `file`.
            public static LoadedCopy Claim(string file)
            {
                if (!Primary.Busy) return Primary;
                foreach (LoadedCopy c in Copies)
                    if (!c.Busy) return c;
                if (!File.Exists(file)) throw new FileNotFoundException("no library file at " + file);
                // A name of its own: Windows takes a DLL of a name already
                // loaded for that one.
                string target = Path.Combine(Folder(), Path.GetFileNameWithoutExtension(file) + "-copy" +
                                             (Copies.Count + 1) + Path.GetExtension(file));
                File.Copy(file, target, true);
                var loaded = new LoadedCopy(target, Loader.Open(target));
                Copies.Add(loaded);
                return loaded;
            }

            public static void RemoveCopies()
            {
                lock (Gate)
                {
                    if (folder == null) return;
                    // Only where a loaded file may be deleted; Windows keeps it.
                    try { Directory.Delete(folder, true); } catch (Exception) { }
                }
            }

            private static string Folder()
            {
                if (folder == null)
                {
                    folder = Path.Combine(Path.GetTempPath(), "halvic-" + Guid.NewGuid().ToString("N"));
                    Directory.CreateDirectory(folder);
                }
                return folder;
            }

            private static T Bind<T>(IntPtr module, string name) where T : class
            {
                IntPtr function = Loader.Find(module, name);
                if (function == IntPtr.Zero) throw new EntryPointNotFoundException(name + " is not in the library copy");
                return (T)(object)Marshal.GetDelegateForFunctionPointer(function, typeof(T));
            }
        }

        // The system's loader, for private copies.
        private static class Loader
        {
            private const int RtldNow = 2;

            [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
            private static extern IntPtr LoadLibraryW(string path);

            [DllImport("kernel32", CharSet = CharSet.Ansi, SetLastError = true)]
            private static extern IntPtr GetProcAddress(IntPtr module, string name);

            [DllImport("libdl.so.2", EntryPoint = "dlopen")]
            private static extern IntPtr DlOpen(string path, int flags);

            [DllImport("libdl.so.2", EntryPoint = "dlsym")]
            private static extern IntPtr DlSym(IntPtr module, string name);

            [DllImport("libdl.so.2", EntryPoint = "dlerror")]
            private static extern IntPtr DlError();

            private static bool Windows
            {
                get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
            }

            public static IntPtr Open(string path)
            {
                if (Windows)
                {
                    IntPtr module = LoadLibraryW(path);
                    if (module == IntPtr.Zero)
                        throw new DllNotFoundException(path + ": error " + Marshal.GetLastWin32Error());
                    return module;
                }
                IntPtr handle = DlOpen(path, RtldNow);
                if (handle == IntPtr.Zero)
                    throw new DllNotFoundException(path + ": " + Marshal.PtrToStringAnsi(DlError()));
                return handle;
            }

            public static IntPtr Find(IntPtr module, string name)
            {
                return Windows ? GetProcAddress(module, name) : DlSym(module, name);
            }
        }
    }

    // The lines of one loaded copy, appended by the library to a file of
    // the binding's own (named in HALVIC_DIAGNOSTICS at each start) and read
    // as it grows by a thread, so the library never waits for the binding.
    internal sealed class LineFile
    {
        private readonly object changed = new object();
        private readonly FileStream stream;
        private readonly byte[] buffer = new byte[65536];
        private readonly List<byte> pending = new List<byte>();
        private Device device;
        private bool awaitingStart;

        public LineFile(string path)
        {
            Path = path;
            using (new FileStream(path, FileMode.Create, FileAccess.Write, FileShare.ReadWrite | FileShare.Delete))
            {
            }
            stream = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete);
            var reader = new Thread(Run) { IsBackground = true, Name = "Halvic lines" };
            reader.Start();
        }

        public string Path { get; private set; }
        public bool InRun { get; private set; }
        public bool Started { get; private set; }
        public bool Refused { get; private set; }
        public string Refusal { get; private set; }
        public bool Connected { get; private set; }
        public bool Receiving { get; private set; }

        public void BeginRun(Device owner)
        {
            lock (changed)
            {
                device = owner;
                InRun = awaitingStart = true;
                Started = Refused = Connected = Receiving = false;
                Refusal = null;
            }
        }

        public void EndRun()
        {
            lock (changed)
            {
                InRun = awaitingStart = Started = Connected = Receiving = false;
                Monitor.PulseAll(changed);
            }
        }

        public void WaitFor(Func<bool> condition, TimeSpan timeout)
        {
            DateTime end = DateTime.UtcNow + timeout;
            lock (changed)
            {
                while (!condition())
                {
                    TimeSpan left = end - DateTime.UtcNow;
                    if (left <= TimeSpan.Zero) return;
                    Monitor.Wait(changed, left);
                }
            }
        }

        private void Run()
        {
            while (true)
            {
                int got;
                try
                {
                    got = stream.Read(buffer, 0, buffer.Length);
                }
                catch (Exception)
                {
                    return;
                }
                if (got == 0)
                {
                    Thread.Sleep(10);
                    continue;
                }
                for (int i = 0; i < got; i++)
                {
                    if (buffer[i] != (byte)'\n')
                    {
                        pending.Add(buffer[i]);
                        continue;
                    }
                    string line = Encoding.UTF8.GetString(pending.ToArray()).TrimEnd('\r');
                    pending.Clear();
                    Take(line);
                }
            }
        }

        // "2026-12-19T00:52:25.123Z " in front of every line.
        private static string WithoutTimeStamp(string line)
        {
            return line.Length > 25 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z' && line[24] == ' '
                ? line.Substring(25)
                : line;
        }

        private void Take(string raw)
        {
            string line = WithoutTimeStamp(raw);
            MessageKind kind;
            Device owner;
            lock (changed)
            {
                kind = Apply(line);
                owner = device;
                Monitor.PulseAll(changed);
            }
            if (owner != null) owner.Raise(new DeviceMessage(line, kind, owner.Address));
        }

        // Lines come in the order the library wrote them; a run listens from
        // its start line on, so nothing of an earlier run counts for it.
        private MessageKind Apply(string line)
        {
            bool listening = InRun && !awaitingStart;
            if (line == "Good! VRPN Analog connection Created" || line == "Error: cannot connect to analog device")
            {
                bool refused = line[0] == 'E';
                if (InRun && awaitingStart)
                {
                    awaitingStart = false;
                    Started = true;
                    Refused = refused;
                }
                return refused ? MessageKind.Refused : MessageKind.Started;
            }
            const string prefix = "vrpn: ";
            string text = line.StartsWith(prefix, StringComparison.Ordinal) ? line.Substring(prefix.Length) : line;
            if (text.StartsWith("connected to ", StringComparison.Ordinal))
            {
                if (listening) Connected = true;
                return MessageKind.Connected;
            }
            if (text.StartsWith("first report from ", StringComparison.Ordinal))
            {
                if (listening) Connected = Receiving = true;
                return MessageKind.Receiving;
            }
            if (text.Contains("; reconnecting"))
            {
                if (listening) Connected = Receiving = false;
                return MessageKind.ConnectionLost;
            }
            if (text.StartsWith("invalid device address ", StringComparison.Ordinal))
            {
                if (InRun && awaitingStart) Refusal = text;
                return MessageKind.Refused;
            }
            return MessageKind.Warning;
        }
    }
}
