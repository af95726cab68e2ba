// Halvic for C# (.NET, Mono, Unity): one VRPN analog device through the
// Halvic shared library (Halvic.dll, libHalvic.so.1). Drop this file into a
// project and put the library where the runtime's loader finds it: beside
// the program, on the system's library path (an installed package), or in a
// Unity package's Runtime/Plugins/x86_64 folder.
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
    /// by name: on Linux libHalvic.so.1 (the runtime package's name), else
    /// libHalvic.so; Halvic.dll on Windows; libHalvic.dylib on macOS; in
    /// Unity the package's plugin. Prefer <see cref="Device"/>, which keeps
    /// to the library's rules (set up only while stopped, one run per loaded
    /// copy).</summary>
    public static class NativeMethods
    {
        // The loader adds the system's prefix and suffix: Halvic.dll on
        // Windows, libHalvic.so on Linux.
        public const string LibraryName = "Halvic";

        public static void Halvic_SetupDevice(string deviceAddress,
            int buttonsChannel, int yawChannel, int pitchChannel, int rollChannel,
            int deltaXChannel, int deltaYChannel, int deltaZChannel)
        {
            PrimaryLibrary.Functions.Setup(deviceAddress, new[] { buttonsChannel, yawChannel, pitchChannel, rollChannel,
                                                                  deltaXChannel, deltaYChannel, deltaZChannel });
        }

        public static void Halvic_StartDevice() { PrimaryLibrary.Functions.Start(); }

        public static void Halvic_StopDevice() { PrimaryLibrary.Functions.Stop(); }

        public static void Halvic_ReadDevice(out DeviceReading reading) { reading = PrimaryLibrary.Functions.Read(); }
    }

    // The four functions of one loaded copy of the library.
    internal interface ILibraryFunctions
    {
        void Setup(string address, int[] channels);
        void Start();
        void Stop();
        DeviceReading Read();
    }

    // The copy the runtime loads by name, and the file it came from.
    internal static class PrimaryLibrary
    {
        private static readonly object Gate = new object();
        private static ILibraryFunctions functions;
        private static string loadedName;

        public static ILibraryFunctions Functions
        {
            get
            {
                lock (Gate)
                {
                    if (functions == null) functions = Choose();
                    return functions;
                }
            }
        }

        // The name the runtime bound it by: libHalvic.so.1 or Halvic.
        public static string LoadedName
        {
            get { lock (Gate) return functions == null ? null : loadedName; }
        }

        // A failed load is not kept: the library may be put in place later.
        private static ILibraryFunctions Choose()
        {
            var failures = new List<string>();
#if !UNITY_5_3_OR_NEWER
            // Unity binds "Halvic" to the package's plugin; elsewhere the
            // runtime name comes first, so that the runtime package alone
            // suffices. A libHalvic.so put beside the program, without the
            // other name, is the one meant: the runtime name would pass it by
            // for the system's.
            if (Platform.IsLinux && !OnlyDevelopmentNameBesideProgram())
            {
                try
                {
                    var runtimeName = new RuntimeNameImports();
                    runtimeName.Read();
                    loadedName = RuntimeNameImports.Name;
                    return runtimeName;
                }
                catch (DllNotFoundException error)
                {
                    failures.Add(error.Message);
                }
            }
#endif
            try
            {
                var byName = new DefaultNameImports();
                byName.Read();
                loadedName = NativeMethods.LibraryName;
                return byName;
            }
            catch (DllNotFoundException error)
            {
                failures.Add(error.Message);
                throw new DllNotFoundException("The Halvic library could not be loaded (" +
                                               string.Join("; ", failures.ToArray()) + ")", error);
            }
        }

        private static bool OnlyDevelopmentNameBesideProgram()
        {
            string folder = Path.GetDirectoryName(typeof(PrimaryLibrary).Assembly.Location);
            if (string.IsNullOrEmpty(folder)) return false;
            return File.Exists(Path.Combine(folder, "libHalvic.so")) &&
                   !File.Exists(Path.Combine(folder, RuntimeNameImports.Name));
        }

        // The file of the loaded copy, asked of the system's loader; null
        // where it cannot tell.
        public static string LoadedFile()
        {
            ILibraryFunctions bound = Functions;
            if (bound == null) return null;
            try
            {
                return Loader.FileOfLoaded(LoadedCandidates());
            }
            catch (Exception)
            {
                // A system without the calls (or names) asked for.
                return null;
            }
        }

        // The names the loaded copy answers to: its soname (the runtime's
        // name) matches however the runtime found it.
        private static string[] LoadedCandidates()
        {
            if (Platform.IsWindows) return new[] { "Halvic.dll" };
            string folder = Path.GetDirectoryName(typeof(PrimaryLibrary).Assembly.Location) ?? "";
            if (Platform.IsMacOS)
                return new[] { "libHalvic.1.dylib", "libHalvic.dylib", Path.Combine(folder, "libHalvic.dylib") };
            return new[] { RuntimeNameImports.Name, "libHalvic.so", Path.Combine(folder, RuntimeNameImports.Name),
                           Path.Combine(folder, "libHalvic.so") };
        }
    }

    internal sealed class RuntimeNameImports : ILibraryFunctions
    {
        public const string Name = "libHalvic.so.1";

        [DllImport(Name, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_SetupDevice(
            [MarshalAs(UnmanagedType.LPUTF8Str)] string deviceAddress,
            int buttonsChannel, int yawChannel, int pitchChannel, int rollChannel,
            int deltaXChannel, int deltaYChannel, int deltaZChannel);

        [DllImport(Name, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_StartDevice();

        [DllImport(Name, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_StopDevice();

        [DllImport(Name, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_ReadDevice(out DeviceReading reading);

        public void Setup(string address, int[] c) { Halvic_SetupDevice(address, c[0], c[1], c[2], c[3], c[4], c[5], c[6]); }
        public void Start() { Halvic_StartDevice(); }
        public void Stop() { Halvic_StopDevice(); }
        public DeviceReading Read() { DeviceReading r; Halvic_ReadDevice(out r); return r; }
    }

    internal sealed class DefaultNameImports : ILibraryFunctions
    {
        [DllImport(NativeMethods.LibraryName, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_SetupDevice(
            [MarshalAs(UnmanagedType.LPUTF8Str)] string deviceAddress,
            int buttonsChannel, int yawChannel, int pitchChannel, int rollChannel,
            int deltaXChannel, int deltaYChannel, int deltaZChannel);

        [DllImport(NativeMethods.LibraryName, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_StartDevice();

        [DllImport(NativeMethods.LibraryName, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_StopDevice();

        [DllImport(NativeMethods.LibraryName, CallingConvention = CallingConvention.Cdecl)]
        private static extern void Halvic_ReadDevice(out DeviceReading reading);

        public void Setup(string address, int[] c) { Halvic_SetupDevice(address, c[0], c[1], c[2], c[3], c[4], c[5], c[6]); }
        public void Start() { Halvic_StartDevice(); }
        public void Stop() { Halvic_StopDevice(); }
        public DeviceReading Read() { DeviceReading r; Halvic_ReadDevice(out r); return r; }
    }

    // A private copy, bound through the function pointers its loader gave.
    internal sealed class BoundFunctions : ILibraryFunctions
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void SetupFn([MarshalAs(UnmanagedType.LPUTF8Str)] string deviceAddress,
                                      int b, int y, int p, int r, int dx, int dy, int dz);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void VoidFn();
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void ReadFn(out DeviceReading reading);

        private readonly SetupFn setup;
        private readonly VoidFn start, stop;
        private readonly ReadFn read;

        public BoundFunctions(IntPtr module)
        {
            setup = Bind<SetupFn>(module, "Halvic_SetupDevice");
            start = Bind<VoidFn>(module, "Halvic_StartDevice");
            stop = Bind<VoidFn>(module, "Halvic_StopDevice");
            read = Bind<ReadFn>(module, "Halvic_ReadDevice");
        }

        public void Setup(string address, int[] c) { setup(address, c[0], c[1], c[2], c[3], c[4], c[5], c[6]); }
        public void Start() { start(); }
        public void Stop() { stop(); }
        public DeviceReading Read() { DeviceReading r; read(out r); return r; }

        private static T Bind<T>(IntPtr module, string name) where T : class
        {
            IntPtr function = Loader.Find(module, name);
            if (function == IntPtr.Zero) throw new EntryPointNotFoundException(name + " is not in the library copy");
            return (T)(object)Marshal.GetDelegateForFunctionPointer(function, typeof(T));
        }
    }

    internal static class Platform
    {
        public static bool IsWindows { get { return RuntimeInformation.IsOSPlatform(OSPlatform.Windows); } }
        public static bool IsMacOS { get { return RuntimeInformation.IsOSPlatform(OSPlatform.OSX); } }
        public static bool IsLinux { get { return RuntimeInformation.IsOSPlatform(OSPlatform.Linux); } }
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

        // One loaded copy of the library: its four functions, its lines and
        // the device running on it. Used under Gate only.
        private sealed class LoadedCopy
        {
            public static readonly LoadedCopy Primary = new LoadedCopy(null, null);
            private static readonly List<LoadedCopy> Copies = new List<LoadedCopy>();

            private readonly ILibraryFunctions functions;
            private LineFile lines;

            // Without functions: the copy loaded by name, bound at first use.
            private LoadedCopy(string path, ILibraryFunctions functions)
            {
                FilePath = path;
                this.functions = functions;
            }

            public string FilePath { get; private set; }
            public Device Running { get; set; }
            public bool Busy { get { return Running != null; } }

            private ILibraryFunctions Functions { get { return functions ?? PrimaryLibrary.Functions; } }

            public LineFile Lines
            {
                get { return lines ?? (lines = new LineFile(PrivateFiles.NewLineFile())); }
            }

            public void Setup(string address, int[] c) { Functions.Setup(address, c); }
            public void Start() { Functions.Start(); }
            public void Stop() { Functions.Stop(); }
            public DeviceReading Read() { return Functions.Read(); }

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
            // copy, else a new one of the file `source` names.
            public static LoadedCopy Claim(Func<string> source)
            {
                if (!Primary.Busy) return Primary;
                foreach (LoadedCopy c in Copies)
                    if (!c.Busy) return c;
                string file = source();
                if (!File.Exists(file)) throw new FileNotFoundException("no library file at " + file);
                string path;
                IntPtr module = PrivateFiles.LoadCopy(file, Copies.Count + 1, out path);
                var loaded = new LoadedCopy(path, new BoundFunctions(module));
                Copies.Add(loaded);
                return loaded;
            }

            // Where each private copy is, for the binding's tests.
            internal static string[] CopyFiles()
            {
                lock (Gate)
                {
                    var found = new List<string>();
                    foreach (LoadedCopy c in Copies) found.Add(c.FilePath);
                    return found.ToArray();
                }
            }

            public static void RemoveCopies()
            {
                lock (Gate) PrivateFiles.RemoveAll();
            }
        }

        internal static string[] PrivateCopyFiles() { return LoadedCopy.CopyFiles(); }
    }

    // Where the private copies of the library and the line files live. On
    // Linux in anonymous memory files (memfd_create), which leave nothing
    // behind whatever ends the process; elsewhere, and where those cannot
    // hold code, in a folder of this process's own (0700, files 0600) in the
    // first of the temporary, runtime and cache folders whose files can be
    // loaded as code (a temporary folder mounted noexec cannot). Folders of
    // this kind are named for their process and locked by it, so that the
    // first use in a later process removes those whose process is gone.
    // Used under Device's gate only.
    internal static class PrivateFiles
    {
        // Off only for the binding's own tests, to reach the folders.
        internal static bool MemoryFilesAllowed = true;

        private const string Prefix = "halvic-cs-";
        private static readonly System.Text.RegularExpressions.Regex OwnKind =
            new System.Text.RegularExpressions.Regex("^" + Prefix + "([0-9]{1,10})-[0-9a-f]{32}$");
        private static readonly List<Folder> Folders = new List<Folder>();
        // Kept open for the process's life: a number given up could be
        // reused for another file, which the loader would take for the
        // library already loaded by that path.
        private static readonly List<int> MemoryFiles = new List<int>();
        private static bool swept;

        // A new line file for the library to append to.
        public static string NewLineFile()
        {
            Sweep();
            var tried = new List<string>();
            if (MemoryFilesAllowed && Platform.IsLinux)
            {
                try
                {
                    return MemoryFile("halvic-lines", null);
                }
                catch (Exception error)
                {
                    tried.Add("a memory file (" + error.Message + ")");
                }
            }
            foreach (string where in Bases())
            {
                try
                {
                    Folder folder = FolderIn(where);
                    string path = System.IO.Path.Combine(folder.Path, "lines-" + Guid.NewGuid().ToString("N") + ".log");
                    CreatePrivate(path, null);
                    return path;
                }
                catch (Exception error)
                {
                    tried.Add(where + " (" + error.Message + ")");
                }
            }
            throw new IOException("no file for the library's lines could be made; tried " + string.Join(", ", tried.ToArray()));
        }

        // A private copy of the library file `source`, loaded: its module
        // handle, and in `path` where it is.
        public static IntPtr LoadCopy(string source, int number, out string path)
        {
            Sweep();
            byte[] library = File.ReadAllBytes(source);
            var tried = new List<string>();
            if (MemoryFilesAllowed && Platform.IsLinux)
            {
                try
                {
                    path = MemoryFile("halvic-copy" + number, library);
                    return Loader.Open(path);
                }
                catch (Exception error)
                {
                    tried.Add("a memory file (" + error.Message + ")");
                }
            }
            // A name of its own: Windows takes a DLL of a name already
            // loaded for that one.
            string name = System.IO.Path.GetFileNameWithoutExtension(source) + "-copy" + number +
                          System.IO.Path.GetExtension(source);
            foreach (string where in Bases())
            {
                Folder folder;
                try
                {
                    folder = FolderIn(where);
                }
                catch (Exception error)
                {
                    tried.Add(where + " (" + error.Message + ")");
                    continue;
                }
                if (folder.CannotHoldCode) continue;
                string target = System.IO.Path.Combine(folder.Path, name);
                try
                {
                    CreatePrivate(target, library);
                    IntPtr module = Loader.Open(target);
                    path = target;
                    return module;
                }
                catch (Exception error)
                {
                    tried.Add(where + " (" + error.Message + ")");
                    folder.CannotHoldCode = true;
                    try { File.Delete(target); } catch (Exception) { }
                }
            }
            throw new IOException("no private copy could be loaded; tried " + string.Join(", ", tried.ToArray()));
        }

        // This process's folders, at its end. A library loaded from one
        // stays on Windows; the next process's sweep removes it.
        public static void RemoveAll()
        {
            foreach (Folder folder in Folders)
            {
                RemoveContents(folder.Path);
                try { Directory.Delete(folder.Path, false); } catch (Exception) { }
                folder.Unlock();
            }
            Folders.Clear();
        }

        // The temporary folder, then (for code it cannot hold) the user's
        // runtime and cache folders; each only where it is absolute.
        internal static List<string> Bases()
        {
            var found = new List<string>();
            Add(found, System.IO.Path.GetTempPath());
            if (Platform.IsWindows)
            {
                Add(found, Environment.GetFolderPath(Environment.SpecialFolder.LocalApplicationData));
            }
            else if (Platform.IsMacOS)
            {
                Add(found, Combine(Environment.GetEnvironmentVariable("HOME"), "Library/Caches"));
            }
            else
            {
                Add(found, Environment.GetEnvironmentVariable("XDG_RUNTIME_DIR"));
                string cache = Environment.GetEnvironmentVariable("XDG_CACHE_HOME");
                Add(found, string.IsNullOrEmpty(cache) || !System.IO.Path.IsPathRooted(cache)
                               ? Combine(Environment.GetEnvironmentVariable("HOME"), ".cache")
                               : cache);
            }
            return found;
        }

        private static void Add(List<string> found, string folder)
        {
            if (string.IsNullOrEmpty(folder) || !System.IO.Path.IsPathRooted(folder)) return;
            folder = folder.TrimEnd(System.IO.Path.DirectorySeparatorChar);
            if (folder.Length == 0) folder = System.IO.Path.DirectorySeparatorChar.ToString();
            if (!found.Contains(folder)) found.Add(folder);
        }

        private static string Combine(string folder, string name)
        {
            return string.IsNullOrEmpty(folder) ? null : System.IO.Path.Combine(folder, name);
        }

        private sealed class Folder
        {
            private FileStream windowsLock;
            private int lockDescriptor = -1;

            public string Base;
            public string Path;
            public bool CannotHoldCode;

            public void Lock(string file)
            {
                if (Platform.IsWindows)
                    windowsLock = new FileStream(file, FileMode.CreateNew, FileAccess.ReadWrite, FileShare.None);
                else
                    lockDescriptor = Posix.LockNew(file);
            }

            public void Unlock()
            {
                if (windowsLock != null) windowsLock.Dispose();
                if (lockDescriptor >= 0) Posix.Close(lockDescriptor);
                windowsLock = null;
                lockDescriptor = -1;
            }
        }

        private static Folder FolderIn(string where)
        {
            foreach (Folder known in Folders)
                if (known.Base == where) return known;
            if (!Directory.Exists(where)) Directory.CreateDirectory(where);
            string path = System.IO.Path.Combine(where, Prefix + System.Diagnostics.Process.GetCurrentProcess().Id +
                                                 "-" + Guid.NewGuid().ToString("N"));
            // Made new here, never one that is there already: a name taken
            // (by a link, say, in a shared folder) is an error, not followed.
            if (Platform.IsWindows) Directory.CreateDirectory(path);
            else Posix.MakeFolder(path);
            var folder = new Folder { Base = where, Path = path };
            try
            {
                folder.Lock(System.IO.Path.Combine(path, "lock"));
            }
            catch
            {
                try { Directory.Delete(path, true); } catch (Exception) { }
                throw;
            }
            Folders.Add(folder);
            return folder;
        }

        private static void CreatePrivate(string path, byte[] contents)
        {
            using (var file = new FileStream(path, FileMode.CreateNew, FileAccess.Write, FileShare.ReadWrite | FileShare.Delete))
            {
                if (!Platform.IsWindows) Posix.OwnerOnly(path);
                if (contents != null) file.Write(contents, 0, contents.Length);
            }
        }

        private static string MemoryFile(string name, byte[] contents)
        {
            int descriptor = Posix.MemoryFile(name);
            string path = "/proc/self/fd/" + descriptor.ToString(System.Globalization.CultureInfo.InvariantCulture);
            MemoryFiles.Add(descriptor);
            if (contents != null)
            {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Write, FileShare.ReadWrite))
                    file.Write(contents, 0, contents.Length);
            }
            return path;
        }

        // Once per process: the folders of this kind, in each base, whose
        // process is gone. Only real folders of this user's, never through a
        // link; a folder whose lock is held or whose process still runs stays.
        private static void Sweep()
        {
            if (swept) return;
            swept = true;
            foreach (string where in Bases())
            {
                string[] entries;
                try
                {
                    if (!Directory.Exists(where)) continue;
                    entries = Directory.GetDirectories(where, Prefix + "*");
                }
                catch (Exception)
                {
                    continue;
                }
                foreach (string entry in entries)
                {
                    try
                    {
                        RemoveIfAbandoned(entry);
                    }
                    catch (Exception)
                    {
                        // Another process's sweep, or a folder not ours to
                        // judge: left as it is.
                    }
                }
            }
        }

        private static void RemoveIfAbandoned(string folder)
        {
            var match = OwnKind.Match(System.IO.Path.GetFileName(folder));
            if (!match.Success) return;
            long pid;
            if (!long.TryParse(match.Groups[1].Value, out pid) || pid <= 0 || pid > int.MaxValue) return;
            if (!IsOwnRealFolder(folder)) return;
            if (ProcessRuns((int)pid)) return;
            string lockFile = System.IO.Path.Combine(folder, "lock");
            IDisposable held = null;
            if (File.Exists(lockFile))
            {
                // Free only when its process has ended (or never locked it).
                held = TakeLock(lockFile);
                if (held == null) return;
            }
            try
            {
                RemoveContents(folder);
                Directory.Delete(folder, false);
            }
            finally
            {
                if (held != null) held.Dispose();
            }
        }

        private static bool IsOwnRealFolder(string folder)
        {
            if (Platform.IsLinux) return Posix.IsOwnFolder(folder);
            // The temporary and cache folders of Windows and macOS are the
            // user's own; a link is the one thing to keep away from.
            FileAttributes attributes = File.GetAttributes(folder);
            return (attributes & FileAttributes.Directory) != 0 && (attributes & FileAttributes.ReparsePoint) == 0;
        }

        private static bool ProcessRuns(int pid)
        {
            if (!Platform.IsWindows) return Posix.ProcessRuns(pid);
            try
            {
                using (var process = System.Diagnostics.Process.GetProcessById(pid))
                    return !process.HasExited;
            }
            catch (ArgumentException)
            {
                return false;
            }
        }

        private sealed class HeldLock : IDisposable
        {
            private FileStream stream;
            private int descriptor = -1;

            public HeldLock(FileStream stream) { this.stream = stream; }
            public HeldLock(int descriptor) { this.descriptor = descriptor; }

            public void Dispose()
            {
                if (stream != null) stream.Dispose();
                if (descriptor >= 0) Posix.Close(descriptor);
                stream = null;
                descriptor = -1;
            }
        }

        private static IDisposable TakeLock(string file)
        {
            if (Platform.IsWindows)
            {
                try
                {
                    return new HeldLock(new FileStream(file, FileMode.Open, FileAccess.ReadWrite, FileShare.None));
                }
                catch (IOException)
                {
                    return null;
                }
            }
            int descriptor = Posix.TryLockExisting(file);
            return descriptor < 0 ? null : new HeldLock(descriptor);
        }

        // Files and links only, a link itself and never what it names; a
        // folder inside (none of ours) keeps the whole in place.
        private static void RemoveContents(string folder)
        {
            string[] entries;
            try
            {
                entries = Directory.GetFileSystemEntries(folder);
            }
            catch (Exception)
            {
                return;
            }
            foreach (string entry in entries)
            {
                try
                {
                    bool realFolder = Platform.IsLinux
                        ? Posix.IsRealFolder(entry)
                        : (File.GetAttributes(entry) & (FileAttributes.Directory | FileAttributes.ReparsePoint)) ==
                              FileAttributes.Directory;
                    if (!realFolder) File.Delete(entry);
                }
                catch (Exception)
                {
                    // In use (a loaded library on Windows): the next sweep.
                }
            }
        }

        // The few C library calls the folders need, where the runtime has no
        // call that keeps from following links or sets a mode.
        private static class Posix
        {
            private const int LockExclusive = 2, LockNoWait = 4;
            private const uint StatxType = 1, StatxMode = 2, StatxUid = 8;
            private const int AtCurrentFolder = -100, AtNoFollow = 0x100;
            private const int TypeMask = 0xF000, TypeFolder = 0x4000;
            private const uint MemoryFileCloseOnExec = 1;

            private static int OpenFlags(bool create)
            {
                // O_RDWR | O_NOFOLLOW | O_CLOEXEC, and O_CREAT | O_EXCL.
                if (Platform.IsMacOS) return 2 | 0x100 | 0x1000000 | (create ? 0x200 | 0x800 : 0);
                return 2 | 0x20000 | 0x80000 | (create ? 0x40 | 0x80 : 0);
            }

            public static void MakeFolder(string path)
            {
                if ((Platform.IsMacOS ? Mac.mkdir(path, 0x1C0) : Gnu.mkdir(path, 0x1C0)) != 0)
                    throw new IOException("cannot make " + path + ": error " + Marshal.GetLastWin32Error());
            }

            public static void OwnerOnly(string path)
            {
                if ((Platform.IsMacOS ? Mac.chmod(path, 0x180) : Gnu.chmod(path, 0x180)) != 0)
                    throw new IOException("cannot set the mode of " + path + ": error " + Marshal.GetLastWin32Error());
            }

            public static int LockNew(string path)
            {
                int descriptor = Open(path, OpenFlags(true), 0x180);
                if (descriptor < 0) throw new IOException("cannot make " + path + ": error " + Marshal.GetLastWin32Error());
                if (Flock(descriptor, LockExclusive | LockNoWait) != 0)
                {
                    Close(descriptor);
                    throw new IOException("cannot lock " + path);
                }
                return descriptor;
            }

            // The descriptor holding the lock, or -1 while another holds it.
            public static int TryLockExisting(string path)
            {
                int descriptor = Open(path, OpenFlags(false), 0);
                if (descriptor < 0) return -1;
                if (Flock(descriptor, LockExclusive | LockNoWait) == 0) return descriptor;
                Close(descriptor);
                return -1;
            }

            public static bool ProcessRuns(int pid)
            {
                if ((Platform.IsMacOS ? Mac.kill(pid, 0) : Gnu.kill(pid, 0)) == 0) return true;
                const int NoSuchProcess = 3;
                return Marshal.GetLastWin32Error() != NoSuchProcess;
            }

            public static bool IsOwnFolder(string path)
            {
                byte[] status;
                return Status(path, out status) && (BitConverter.ToUInt16(status, 28) & TypeMask) == TypeFolder &&
                       BitConverter.ToUInt32(status, 20) == Gnu.getuid();
            }

            public static bool IsRealFolder(string path)
            {
                byte[] status;
                return Status(path, out status) && (BitConverter.ToUInt16(status, 28) & TypeMask) == TypeFolder;
            }

            // statx: the same layout on every Linux processor, unlike stat.
            private static bool Status(string path, out byte[] status)
            {
                status = new byte[256];
                return Gnu.statx(AtCurrentFolder, path, AtNoFollow, StatxType | StatxMode | StatxUid, status) == 0;
            }

            public static int MemoryFile(string name)
            {
                int descriptor = Gnu.memfd_create(name, MemoryFileCloseOnExec);
                if (descriptor < 0) throw new IOException("memfd_create: error " + Marshal.GetLastWin32Error());
                return descriptor;
            }

            private static int Open(string path, int flags, int mode)
            {
                return Platform.IsMacOS ? Mac.open(path, flags, mode) : Gnu.open(path, flags, mode);
            }

            private static int Flock(int descriptor, int operation)
            {
                return Platform.IsMacOS ? Mac.flock(descriptor, operation) : Gnu.flock(descriptor, operation);
            }

            public static void Close(int descriptor)
            {
                if (Platform.IsMacOS) Mac.close(descriptor); else Gnu.close(descriptor);
            }

            private static class Gnu
            {
                private const string C = "libc.so.6";
                [DllImport(C, SetLastError = true)] public static extern int mkdir(string path, int mode);
                [DllImport(C, SetLastError = true)] public static extern int chmod(string path, int mode);
                [DllImport(C, SetLastError = true)] public static extern int open(string path, int flags, int mode);
                [DllImport(C, SetLastError = true)] public static extern int flock(int descriptor, int operation);
                [DllImport(C, SetLastError = true)] public static extern int close(int descriptor);
                [DllImport(C, SetLastError = true)] public static extern int kill(int pid, int signal);
                [DllImport(C)] public static extern uint getuid();
                [DllImport(C, SetLastError = true)] public static extern int memfd_create(string name, uint flags);
                [DllImport(C, SetLastError = true)]
                public static extern int statx(int folder, string path, int flags, uint mask, [Out] byte[] status);
            }

            private static class Mac
            {
                private const string C = "/usr/lib/libSystem.B.dylib";
                [DllImport(C, SetLastError = true)] public static extern int mkdir(string path, int mode);
                [DllImport(C, SetLastError = true)] public static extern int chmod(string path, int mode);
                [DllImport(C, SetLastError = true)] public static extern int open(string path, int flags, int mode);
                [DllImport(C, SetLastError = true)] public static extern int flock(int descriptor, int operation);
                [DllImport(C, SetLastError = true)] public static extern int close(int descriptor);
                [DllImport(C, SetLastError = true)] public static extern int kill(int pid, int signal);
            }
        }
    }

    // The system's loader, for private copies and for the file of the copy
    // the runtime loaded.
    internal static class Loader
    {
        private const int RtldLazy = 1;
        private const int RtldNow = 2;
        private const int RtldNoloadLinux = 4;
        private const int RtldNoloadMacOS = 0x10;

        [StructLayout(LayoutKind.Sequential)]
        private struct DlInfo
        {
            public IntPtr FileName;
            public IntPtr FileBase;
            public IntPtr SymbolName;
            public IntPtr SymbolAddress;
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string path);

        [DllImport("kernel32", CharSet = CharSet.Ansi, SetLastError = true)]
        private static extern IntPtr GetProcAddress(IntPtr module, string name);

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr GetModuleHandleW(string name);

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern int GetModuleFileNameW(IntPtr module, StringBuilder path, int size);

        private static class Linux
        {
            [DllImport("libdl.so.2")]
            public static extern IntPtr dlopen(string path, int flags);

            [DllImport("libdl.so.2")]
            public static extern IntPtr dlsym(IntPtr module, string name);

            [DllImport("libdl.so.2")]
            public static extern IntPtr dlerror();

            [DllImport("libdl.so.2")]
            public static extern int dlclose(IntPtr module);

            [DllImport("libdl.so.2")]
            public static extern int dladdr(IntPtr address, out DlInfo info);
        }

        private static class MacOS
        {
            [DllImport("/usr/lib/libSystem.B.dylib")]
            public static extern IntPtr dlopen(string path, int flags);

            [DllImport("/usr/lib/libSystem.B.dylib")]
            public static extern IntPtr dlsym(IntPtr module, string name);

            [DllImport("/usr/lib/libSystem.B.dylib")]
            public static extern IntPtr dlerror();

            [DllImport("/usr/lib/libSystem.B.dylib")]
            public static extern int dlclose(IntPtr module);

            [DllImport("/usr/lib/libSystem.B.dylib")]
            public static extern int dladdr(IntPtr address, out DlInfo info);
        }

        private static IntPtr DlOpen(string path, int flags)
        {
            return Platform.IsMacOS ? MacOS.dlopen(path, flags) : Linux.dlopen(path, flags);
        }

        private static IntPtr DlSym(IntPtr module, string name)
        {
            return Platform.IsMacOS ? MacOS.dlsym(module, name) : Linux.dlsym(module, name);
        }

        private static string DlError()
        {
            return Marshal.PtrToStringAnsi(Platform.IsMacOS ? MacOS.dlerror() : Linux.dlerror());
        }

        public static IntPtr Open(string path)
        {
            if (Platform.IsWindows)
            {
                IntPtr module = LoadLibraryW(path);
                if (module == IntPtr.Zero)
                    throw new DllNotFoundException(path + ": error " + Marshal.GetLastWin32Error());
                return module;
            }
            IntPtr handle = DlOpen(path, RtldNow);
            if (handle == IntPtr.Zero) throw new DllNotFoundException(path + ": " + DlError());
            return handle;
        }

        public static IntPtr Find(IntPtr module, string name)
        {
            return Platform.IsWindows ? GetProcAddress(module, name) : DlSym(module, name);
        }

        // The file of a loaded library going by one of `names`: on Windows
        // the module's own file; elsewhere the object a bound function of it
        // lies in (a name matches a loaded object by its soname as well as by
        // the path it was loaded from). Null when none is loaded.
        public static string FileOfLoaded(string[] names)
        {
            foreach (string name in names)
            {
                if (Platform.IsWindows)
                {
                    IntPtr module = GetModuleHandleW(name);
                    if (module == IntPtr.Zero) continue;
                    var path = new StringBuilder(32768);
                    int length = GetModuleFileNameW(module, path, path.Capacity);
                    if (length > 0 && length < path.Capacity) return path.ToString(0, length);
                    continue;
                }
                int noload = Platform.IsMacOS ? RtldNoloadMacOS : RtldNoloadLinux;
                IntPtr handle = DlOpen(name, RtldLazy | noload);
                if (handle == IntPtr.Zero) continue;
                try
                {
                    IntPtr function = DlSym(handle, "Halvic_ReadDevice");
                    var info = new DlInfo();
                    int found = function == IntPtr.Zero ? 0
                        : Platform.IsMacOS ? MacOS.dladdr(function, out info) : Linux.dladdr(function, out info);
                    if (found != 0 && info.FileName != IntPtr.Zero)
                        return Path.GetFullPath(Marshal.PtrToStringAnsi(info.FileName));
                }
                finally
                {
                    if (Platform.IsMacOS) MacOS.dlclose(handle); else Linux.dlclose(handle);
                }
            }
            return null;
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
        // A report of this run has come: the copy's values are its own.
        public bool ReportInRun { get; private set; }
        // A channel asked for is missing from this connection's reports.
        public bool MissingChannel { get; private set; }

        public void BeginRun(Device owner)
        {
            lock (changed)
            {
                device = owner;
                InRun = awaitingStart = true;
                Started = Refused = Connected = Receiving = ReportInRun = MissingChannel = false;
                Refusal = null;
            }
        }

        public void EndRun()
        {
            lock (changed)
            {
                InRun = awaitingStart = Started = Connected = Receiving = ReportInRun = MissingChannel = false;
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
                if (listening) Connected = Receiving = ReportInRun = true;
                return MessageKind.Receiving;
            }
            if (text.Contains("; reconnecting"))
            {
                if (listening) Connected = Receiving = MissingChannel = false;
                return MessageKind.ConnectionLost;
            }
            if (text.StartsWith("device ", StringComparison.Ordinal) && text.Contains(" asked for: "))
            {
                if (listening) MissingChannel = true;
                return MessageKind.Warning;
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
