// The C# binding against a live halvic-server over loopback, run with mono
// from the folder that holds the built library (the loader looks beside the
// program first).
//
//   HalvicTests.exe PATH/TO/halvic-server
//
// Exit status 0 when every case passed, 1 otherwise.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Threading;
using Halvic;
using static TestKit;

internal static class HalvicTests
{

    private static int Main(string[] args)
    {
        if (args.Length >= 2 && args[0] == "--child") return Child.Run(args);
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: HalvicTests.exe PATH/TO/halvic-server");
            return 2;
        }
        TestKit.ServerPath = args[0];
        var cases = new List<KeyValuePair<string, Action>>
        {
            Case("ReadingIsTheLibrarys28ByteRecord", ReadingIsTheLibrarys28ByteRecord),
            Case("ValuesArriveExact", ValuesArriveExact),
            Case("NonAsciiAddressGoesAsUtf8", NonAsciiAddressGoesAsUtf8),
            Case("DisposeStops", DisposeStops),
            Case("SecondDeviceRunsOnACopy", SecondDeviceRunsOnACopy),
            Case("TwoDevicesReadTwoServers", TwoDevicesReadTwoServers),
            Case("ADeviceReadsOnlyItsOwnValues", ADeviceReadsOnlyItsOwnValues),
            Case("SecondDeviceWithTheLibraryOnTheLoaderPathOnly", SecondDeviceWithTheLibraryOnTheLoaderPathOnly),
            Case("AKilledProcesssFolderGoesAtTheNextStart", AKilledProcesssFolderGoesAtTheNextStart),
            Case("SecondDeviceWithANoexecTemporaryFolder", SecondDeviceWithANoexecTemporaryFolder),
            Case("LiveServerIsConnectedAndReceiving", LiveServerIsConnectedAndReceiving),
            Case("NoServerAndWrongNameReceiveNothing", NoServerAndWrongNameReceiveNothing),
            Case("RestartWithinTenSecondsIsAnnouncedEachTime", RestartWithinTenSecondsIsAnnouncedEachTime),
            Case("RefusedAddressThrowsAndLeavesNothingRunning", RefusedAddressThrowsAndLeavesNothingRunning),
            Case("VariableSetAtRunTimeIsHonoured", VariableSetAtRunTimeIsHonoured),
            Case("StartAndStopFromManyThreadsNeverHang", StartAndStopFromManyThreadsNeverHang),
            Case("BadArgumentsAreRefused", BadArgumentsAreRefused),
            Case("AFreeCopyIsReused", AFreeCopyIsReused),
            Case("MessagesSayWhichAreProblems", MessagesSayWhichAreProblems),
            Case("StopOrDisposeEndsAWaitForAReport", StopOrDisposeEndsAWaitForAReport),
            Case("ANewDeviceLeavesTheRunningClientAsItIs", ANewDeviceLeavesTheRunningClientAsItIs),
            Case("LinesReadAsUtf8", LinesReadAsUtf8),
        };
        return TestKit.Run(cases, Console.Out);
    }

    private static void ReadingIsTheLibrarys28ByteRecord()
    {
        Expect(Marshal.SizeOf(typeof(DeviceReading)) == 28, "DeviceReading is 28 bytes");
        string[] fields = { "Buttons", "Yaw", "Pitch", "Roll", "DeltaX", "DeltaY", "DeltaZ" };
        for (int i = 0; i < fields.Length; i++)
        {
            long offset = Marshal.OffsetOf(typeof(DeviceReading), fields[i]).ToInt64();
            Expect(offset == 4 * i, fields[i] + " at offset " + (4 * i) + ", found " + offset);
        }
    }

    // (server values, channels): each reading must be the float of the
    // server's double, buttons its truncation toward zero.
    private static void ValuesArriveExact()
    {
        var table = new[]
        {
            new { Values = new[] { 2.9, 0.1, -1e-5, 1e30, 5e-324, -0.0, 123456.789 },
                  Channels = new[] { 0, 1, 2, 3, 4, 5, 6 }, Buttons = 2 },
            new { Values = new[] { 7.0, 6.0, 5.0, 4.0, 3.0, 2.0, -1.7, 1e39, 0.25 },
                  Channels = new[] { 6, 5, 4, 3, 2, 7, 8 }, Buttons = -1 },
        };
        foreach (var row in table)
        {
            using (var server = new Server("--constant", Join(row.Values)))
            {
                int[] c = row.Channels;
                using (var device = new Device(server.Address("iOS0"), c[0], c[1], c[2], c[3], c[4], c[5], c[6]))
                {
                    var expected = new DeviceReading
                    {
                        Buttons = row.Buttons,
                        Yaw = (float)row.Values[c[1]], Pitch = (float)row.Values[c[2]],
                        Roll = (float)row.Values[c[3]], DeltaX = (float)row.Values[c[4]],
                        DeltaY = (float)row.Values[c[5]], DeltaZ = (float)row.Values[c[6]],
                    };
                    device.Start();
                    WaitFor(() => SameBits(device.Read(), expected), "the values of " + Join(row.Values));
                }
            }
        }
    }

    private static void NonAsciiAddressGoesAsUtf8()
    {
        // Only the UTF-8 bytes of this name match the server's device.
        const string name = "Gerät-→";
        using (var server = new Server("--name", name, "--constant", "4711,0.5"))
        using (var device = new Device(server.Address(name), 0, 1, 1, 1, 1, 1, 1))
        {
            device.Start();
            WaitFor(() => device.Read().Buttons == 4711 && device.Read().Yaw == 0.5f, "the non-ASCII device");
        }
    }

    private static void DisposeStops()
    {
        using (var server = new Server("--sequence"))
        {
            var device = new Device(server.Address("iOS0"));
            using (device)
            {
                device.Start();
                ExpectMoving(device);
                Expect(device.IsRunning, "running after Start");
            }
            Expect(!device.IsRunning, "not running after Dispose");
            ExpectFrozen(null);
            Throws<ObjectDisposedException>(device.Start, "Start after Dispose");
            device.Dispose(); // a second Dispose is harmless
        }
    }

    private static void SecondDeviceRunsOnACopy()
    {
        using (var server = new Server("--sequence"))
        using (var first = new Device(server.Address("iOS0")))
        using (var second = new Device(server.Address("iOS0")))
        {
            first.Start();
            second.Start();
            Expect(first.IsRunning && second.IsRunning, "both run");
            ExpectMoving(second);
            second.Stop();
            second.Stop(); // stopped already: must not stop the first one
            Expect(first.IsRunning && !second.IsRunning, "the first still runs");
            ExpectMoving(first);
            ExpectFrozen(second);
            first.Stop();
            ExpectFrozen(first);
            second.Start(); // on whichever copy is free
            ExpectMoving(second);
        }
    }

    private static void TwoDevicesReadTwoServers()
    {
        using (var one = new Server("--constant", "1,10"))
        using (var two = new Server("--constant", "2,20"))
        using (var first = new Device(one.Address("iOS0"), 0, 1, 1, 1, 1, 1, 1))
        using (var second = new Device(two.Address("iOS0"), 0, 1, 1, 1, 1, 1, 1))
        {
            first.Start();
            second.Start();
            Expect(first.WaitForReport(Patience) && second.WaitForReport(Patience), "both receive");
            for (int i = 0; i < 20; i++)
            {
                Expect(first.Read().Buttons == 1 && first.Read().Yaw == 10f, "the first server's values");
                Expect(second.Read().Buttons == 2 && second.Read().Yaw == 20f, "the second server's values");
                Thread.Sleep(10);
            }
        }
    }

    private static readonly DeviceReading NoValues = new DeviceReading();

    // The values in the library copy belong to whichever device runs on it:
    // a device that is not running, or has no report of its run yet, reads
    // its own last values instead (zeros before its first report).
    private static void ADeviceReadsOnlyItsOwnValues()
    {
        var sevens = new DeviceReading { Buttons = 7, Yaw = 1.5f, Pitch = 1.5f, Roll = 1.5f, DeltaX = 1.5f, DeltaY = 1.5f, DeltaZ = 1.5f };
        bool fresh;
        using (var server = new Server("--constant", "7,1.5"))
        using (var running = new Device(server.Address("iOS0"), 0, 1, 1, 1, 1, 1, 1))
        using (var neverStarted = new Device("iOS0@nowhere.invalid:1"))
        using (var unanswered = new Device("iOS0@127.0.0.1:" + PickFreePort()))
        {
            running.Start();
            Expect(running.WaitForReport(Patience), "a report");
            WaitFor(() => { running.Read(out fresh); return fresh; }, "a fresh reading");
            Expect(SameBits(running.Read(out fresh), sevens) && fresh, "the running device's values, fresh");
            Expect(SameBits(neverStarted.Read(out fresh), NoValues) && !fresh, "zeros, not fresh, never started");

            running.Stop();
            Expect(SameBits(running.Read(out fresh), sevens) && !fresh, "the values it ended with, not fresh");
            // Now on the copy the first one left its values in.
            unanswered.Start();
            Expect(!unanswered.WaitForReport(TimeSpan.FromSeconds(0.5)), "no report without a server");
            Expect(SameBits(unanswered.Read(out fresh), NoValues) && !fresh, "zeros while waiting for a first report");
            unanswered.Stop();
            Expect(SameBits(unanswered.Read(out fresh), NoValues) && !fresh, "zeros after a run without reports");
            Expect(SameBits(neverStarted.Read(), NoValues), "still zeros, never started");

            // A new run reads its last run's values until its first report.
            running.Start();
            Expect(SameBits(running.Read(out fresh), sevens), "the last run's values on restart");
            Expect(running.WaitForReport(Patience), "a report of the new run");
        }
    }

    // Where the system's loader finds the library, not beside the program,
    // as with an installed package: the second device's private copy is made
    // of the file the first one's came from. Under both names the loader may
    // find it by; and a libHalvic.so put beside the program is taken before
    // the runtime name on the loader's path.
    private static void SecondDeviceWithTheLibraryOnTheLoaderPathOnly()
    {
        if (!RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
        {
            Console.WriteLine("SKIP SecondDeviceWithTheLibraryOnTheLoaderPathOnly: LD_LIBRARY_PATH is Linux's");
            return;
        }
        string built = System.IO.Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "libHalvic.so.1");
        using (var one = new Server("--constant", "1,10"))
        using (var two = new Server("--constant", "2,20"))
        {
            foreach (string name in new[] { "libHalvic.so.1", "libHalvic.so", "beside" })
            {
                string root = Scratch("loader-path-" + name);
                string program = System.IO.Path.Combine(root, "program");
                string library = System.IO.Path.Combine(root, "lib");
                System.IO.Directory.CreateDirectory(program);
                System.IO.Directory.CreateDirectory(library);
                System.IO.File.Copy(typeof(HalvicTests).Assembly.Location, System.IO.Path.Combine(program, "HalvicTests.exe"), true);
                // The file itself, under the one name.
                string expected = System.IO.Path.Combine(library, name);
                if (name == "beside")
                {
                    expected = System.IO.Path.Combine(program, "libHalvic.so");
                    System.IO.File.Copy(built, expected, true);
                    System.IO.File.Copy(built, System.IO.Path.Combine(library, "libHalvic.so.1"), true);
                }
                else
                {
                    System.IO.File.Copy(built, expected, true);
                }
                var environment = new Dictionary<string, string> { { "LD_LIBRARY_PATH", library } };
                ChildResult result = RunChild(System.IO.Path.Combine(program, "HalvicTests.exe"), program, environment,
                                              "two-devices", one.Address("iOS0"), two.Address("iOS0"));
                Expect(result.ExitCode == 0, name + " on the loader's path: " + result);
                // Where the machine has the library installed (libhalvic1),
                // Mono's own probing may take that one before the one on
                // LD_LIBRARY_PATH: the copies are then made of the system's
                // file, and that is all this case can check there.
                bool systemCopy = !result.Output.Contains("library file: " + root) &&
                                  (result.Output.Contains("library file: /lib/") ||
                                   result.Output.Contains("library file: /usr/lib/")) &&
                                  result.Output.Contains("/libHalvic.so.1\n") && result.Output.Contains("copy: ");
                if (systemCopy)
                {
                    Console.WriteLine("SKIP SecondDeviceWithTheLibraryOnTheLoaderPathOnly (" + name +
                                      "): the machine's own libHalvic.so.1 is found first: " + result.Output.Trim());
                    continue;
                }
                Expect(result.Output.Contains("library file: " + expected + "\n"),
                       "the copies made of the loaded file: " + result);
            }
        }
    }

    // The folders a child's binding may use, in a scratch folder of the
    // test's: temporary, runtime and cache.
    private static Dictionary<string, string> PrivateBases(string root)
    {
        var bases = new Dictionary<string, string>
        {
            { "TMPDIR", System.IO.Path.Combine(root, "tmp") },
            { "XDG_RUNTIME_DIR", System.IO.Path.Combine(root, "run") },
            { "XDG_CACHE_HOME", System.IO.Path.Combine(root, "cache") },
        };
        foreach (string folder in bases.Values) System.IO.Directory.CreateDirectory(folder);
        return bases;
    }

    [DllImport("libc.so.6", SetLastError = true)]
    private static extern int flock(IntPtr descriptor, int operation);

    [DllImport("libc.so.6", SetLastError = true)]
    private static extern int chown(string path, int owner, int group);

    private static int PidOfAnEndedProcess()
    {
        using (Process ended = Process.Start(new ProcessStartInfo("/bin/sh", "-c true") { UseShellExecute = false }))
        {
            ended.WaitForExit();
            return ended.Id;
        }
    }

    private static string OwnKindFolder(string parent, int pid)
    {
        string path = System.IO.Path.Combine(parent, "halvic-cs-" + pid + "-" + Guid.NewGuid().ToString("N"));
        System.IO.Directory.CreateDirectory(path);
        System.IO.File.WriteAllText(System.IO.Path.Combine(path, "lines-x.log"), "left\n");
        return path;
    }

    private static string Modes(string path)
    {
        ChildResult stat = RunProgram("stat", "/", null, "-c", "%a %n", path, System.IO.Path.Combine(path, "lock"));
        return stat.Output;
    }

    // A process killed with its private folder in place (no memory files,
    // so that there is one): the next process's first start removes it, and
    // nothing that is not of its kind, not this user's, a link, or locked.
    private static void AKilledProcesssFolderGoesAtTheNextStart()
    {
        if (!RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
        {
            Console.WriteLine("SKIP AKilledProcesssFolderGoesAtTheNextStart: the checks use Linux's stat and flock");
            return;
        }
        string root = Scratch("killed");
        Dictionary<string, string> bases = PrivateBases(root);
        string temporary = bases["TMPDIR"];
        string program = typeof(HalvicTests).Assembly.Location;
        using (var server = new Server("--constant", "1,10"))
        {
            string folder;
            var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                             "\"" + program + "\" --child --no-memory-files hold \"" + server.Address("iOS0") + "\"")
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardInput = true,
            };
            foreach (var pair in bases) start.EnvironmentVariables[pair.Key] = pair.Value;
            using (Process holder = Process.Start(start))
            {
                string copy = null;
                try
                {
                    while (true)
                    {
                        var line = holder.StandardOutput.ReadLineAsync();
                        Expect(line.Wait(Patience) && line.Result != null, "the holding child's lines (copy: " + copy + ")");
                        if (line.Result.StartsWith("copy: ", StringComparison.Ordinal)) copy = line.Result.Substring(6);
                        if (line.Result == "ready") break;
                    }
                }
                finally
                {
                    holder.Kill();
                    holder.WaitForExit();
                }
                Expect(copy != null, "the copy's path");
                folder = System.IO.Path.GetDirectoryName(copy);
            }
            Expect(System.IO.Path.GetDirectoryName(folder) == temporary, "the folder in the temporary one: " + folder);
            Expect(System.IO.Directory.Exists(folder), "the killed process's folder left behind");
            string modes = Modes(folder);
            Expect(modes.Contains("700 " + folder + "\n") && modes.Contains("600 " + System.IO.Path.Combine(folder, "lock") + "\n"),
                   "a folder only its user reads, files too: " + modes);

            int ended = PidOfAnEndedProcess();
            int living = Process.GetCurrentProcess().Id;
            string unlocked = OwnKindFolder(temporary, ended);  // its process died before it locked
            string alive = OwnKindFolder(temporary, living);
            string notOurs = OwnKindFolder(temporary, ended).Replace("halvic-cs-", "halvic-py-");
            System.IO.Directory.CreateDirectory(notOurs);
            string locked = OwnKindFolder(temporary, ended);
            var lockStream = new System.IO.FileStream(System.IO.Path.Combine(locked, "lock"), System.IO.FileMode.Create);
            Expect(flock(lockStream.SafeFileHandle.DangerousGetHandle(), 2 | 4) == 0, "the lock held here");
            string target = System.IO.Path.Combine(root, "target");
            System.IO.Directory.CreateDirectory(target);
            System.IO.File.WriteAllText(System.IO.Path.Combine(target, "keep"), "keep");
            string link = System.IO.Path.Combine(temporary, "halvic-cs-" + ended + "-" + Guid.NewGuid().ToString("N"));
            Expect(RunProgram("ln", "/", null, "-s", target, link).ExitCode == 0, "a link of the folders' kind");
            string othersFolder = null;
            bool root0 = RunProgram("id", "/", null, "-u").Output.Trim() == "0";
            if (root0)
            {
                othersFolder = OwnKindFolder(temporary, ended);
                Expect(chown(othersFolder, 65534, 65534) == 0, "another user's folder");
            }
            else
            {
                Console.WriteLine("SKIP another user's folder: making one takes root");
            }
            try
            {
                ChildResult next = RunChild(program, root, bases, "one-device", server.Address("iOS0"));
                Expect(next.ExitCode == 0, "the next process: " + next);
                Expect(!System.IO.Directory.Exists(folder), "the killed process's folder removed");
                Expect(!System.IO.Directory.Exists(unlocked), "a folder without a lock whose process is gone removed");
                Expect(System.IO.Directory.Exists(alive), "a running process's folder kept");
                Expect(System.IO.Directory.Exists(notOurs), "another kind's folder kept");
                Expect(System.IO.Directory.Exists(locked), "a folder whose lock is held kept");
                Expect(System.IO.File.Exists(System.IO.Path.Combine(target, "keep")) && System.IO.File.Exists(link) == false &&
                       System.IO.Directory.Exists(link), "a link and what it names kept");
                if (othersFolder != null) Expect(System.IO.Directory.Exists(othersFolder), "another user's folder kept");
            }
            finally
            {
                lockStream.Dispose();
            }
        }
    }

    // Where the temporary folder cannot map code: in a memory file, else
    // in the runtime or cache folder; where none can, an error saying what
    // was tried. On a tmpfs mounted noexec in a mount namespace of the
    // child's own, which ends with it.
    private static void SecondDeviceWithANoexecTemporaryFolder()
    {
        if (!RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
        {
            Console.WriteLine("SKIP SecondDeviceWithANoexecTemporaryFolder: mount namespaces are Linux's");
            return;
        }
        if (RunProgram("unshare", "/", null, "--mount", "true").ExitCode != 0)
        {
            Console.WriteLine("SKIP SecondDeviceWithANoexecTemporaryFolder: unshare --mount is not allowed here (it takes root)");
            return;
        }
        string program = typeof(HalvicTests).Assembly.Location;
        const string Script = "mount -t tmpfs -o noexec,mode=0755 tmpfs \"$0\" || exit 77; mkdir \"$0/tmp\" \"$0/run\" \"$0/cache\"; " +
                              "\"$@\"; status=$?; umount \"$0\"; exit $status";
        // The runtime folder on the mount, beside it or not set; the cache
        // folder on the mount or not made yet (it is made, the user's only).
        var table = new[]
        {
            new { MemoryFiles = true, Runtime = "noexec", Cache = "noexec", Copy = "/proc/self/fd/", Fails = false },
            new { MemoryFiles = false, Runtime = "exec", Cache = "noexec", Copy = "run/halvic-cs-", Fails = false },
            new { MemoryFiles = false, Runtime = "unset", Cache = "missing", Copy = "new-cache/halvic-cs-", Fails = false },
            new { MemoryFiles = false, Runtime = "noexec", Cache = "noexec", Copy = "", Fails = true },
        };
        using (var one = new Server("--constant", "1,10"))
        using (var two = new Server("--constant", "2,20"))
        {
            foreach (var row in table)
            {
                string root = Scratch("noexec");
                string mount = System.IO.Path.Combine(root, "mount");
                System.IO.Directory.CreateDirectory(mount);
                var environment = new Dictionary<string, string>
                {
                    { "TMPDIR", System.IO.Path.Combine(mount, "tmp") },
                    { "XDG_RUNTIME_DIR", row.Runtime == "noexec" ? System.IO.Path.Combine(mount, "run")
                                         : row.Runtime == "exec" ? System.IO.Path.Combine(root, "run") : null },
                    { "XDG_CACHE_HOME", row.Cache == "noexec" ? System.IO.Path.Combine(mount, "cache")
                                        : System.IO.Path.Combine(root, "new-cache") },
                };
                System.IO.Directory.CreateDirectory(System.IO.Path.Combine(root, "run"));
                var arguments = new List<string> { "--mount", "sh", "-c", Script, mount,
                                                   Process.GetCurrentProcess().MainModule.FileName, program, "--child" };
                if (!row.MemoryFiles) arguments.Add("--no-memory-files");
                arguments.AddRange(new[] { "two-devices", one.Address("iOS0"), two.Address("iOS0") });
                ChildResult result = RunProgram("unshare", root, environment, arguments.ToArray());
                string what = (row.MemoryFiles ? "memory files" : "no memory files") + ", runtime folder " +
                              row.Runtime + ", cache folder " + row.Cache + ": " + result;
                if (result.ExitCode == 77)
                {
                    Console.WriteLine("SKIP SecondDeviceWithANoexecTemporaryFolder: cannot mount a tmpfs here: " + result);
                    return;
                }
                if (row.Fails)
                {
                    Expect(result.ExitCode == 1, "the second start fails: " + what);
                    foreach (string tried in environment.Values)
                        if (tried != null) Expect(result.Output.Contains(tried + " ("), "the message names " + tried + ": " + what);
                    Expect(result.Output.Contains("InvalidOperationException") && result.Output.Contains("a private copy"),
                           "the start's error: " + what);
                }
                else
                {
                    Expect(result.ExitCode == 0, "both devices: " + what);
                    string expected = row.Copy.StartsWith("/", StringComparison.Ordinal) ? row.Copy : System.IO.Path.Combine(root, row.Copy);
                    Expect(result.Output.Contains("copy: " + expected), "the copy at " + expected + ": " + what);
                    // Memory files for the lines as well: no folder at all.
                    if (row.MemoryFiles) Expect(result.Output.Contains("private folders: 0\n"), "no folder: " + what);
                    if (row.Cache == "missing")
                    {
                        string made = Modes(System.IO.Path.Combine(root, "new-cache"));
                        Expect(made.StartsWith("700 ", StringComparison.Ordinal), "the cache folder made the user's only: " + made);
                    }
                }
                Expect(!RunProgram("grep", "/", null, "-q", mount, "/proc/self/mounts").ExitCode.Equals(0), "nothing left mounted");
            }
        }
    }

    // Every message of a device, in order.
    private sealed class Messages
    {
        private readonly List<DeviceMessage> list = new List<DeviceMessage>();

        public Messages(Device device)
        {
            device.Message += (sender, message) => { lock (list) list.Add(message); };
        }

        public int Count(MessageKind kind, string start)
        {
            int n = 0;
            lock (list)
                foreach (DeviceMessage m in list)
                    if (m.Kind == kind && m.Line.StartsWith(start, StringComparison.Ordinal)) n++;
            return n;
        }

        public override string ToString()
        {
            lock (list) return string.Join("\n", list.ConvertAll(m => m.Kind + ": " + m.Line).ToArray());
        }
    }

    private static void LiveServerIsConnectedAndReceiving()
    {
        using (var server = new Server("--constant", "7,1.5"))
        using (var device = new Device(server.Address("iOS0"), 0, 1, 1, 1, 1, 1, 1))
        {
            var messages = new Messages(device);
            device.Start();
            Expect(device.WaitForReport(Patience), "a report");
            Expect(device.IsConnected && device.IsReceiving, "connected and receiving");
            Expect(device.Read().Buttons == 7 && device.Read().Yaw == 1.5f, "the values");
            // The state changes before the Message event is raised: wait for the event.
            WaitFor(() => messages.Count(MessageKind.Receiving, "vrpn: first report from device \"iOS0\"") >= 1,
                    "the first report's message");
            device.Stop();
            Expect(!device.IsConnected && !device.IsReceiving, "neither once stopped");
            Throws<InvalidOperationException>(() => device.WaitForReport(TimeSpan.Zero), "a wait while stopped");
            Expect(messages.Count(MessageKind.Started, "Good! VRPN Analog connection Created") == 1, "the start line: " + messages);
            Expect(messages.Count(MessageKind.Connected, "vrpn: connected to device \"iOS0\"") == 1, "connected: " + messages);
            Expect(messages.Count(MessageKind.Receiving, "vrpn: first report from device \"iOS0\"") == 1, "first report: " + messages);
        }
    }

    private static void NoServerAndWrongNameReceiveNothing()
    {
        int freePort = PickFreePort();
        using (var nobody = new Device("iOS0@127.0.0.1:" + freePort))
        {
            var messages = new Messages(nobody);
            nobody.Start();
            Expect(!nobody.WaitForReport(TimeSpan.FromSeconds(1.5)), "no report without a server");
            Expect(!nobody.IsConnected && !nobody.IsReceiving, "neither connected nor receiving");
            WaitFor(() => messages.Count(MessageKind.Warning, "vrpn: cannot connect to") == 1, "the retry line");
        }
        using (var server = new Server("--constant", "1,2"))
        using (var wrong = new Device(server.Address("Nope")))
        {
            var messages = new Messages(wrong);
            wrong.Start();
            WaitFor(() => wrong.IsConnected, "the connection");
            Expect(!wrong.WaitForReport(TimeSpan.FromSeconds(1)), "no report of a name not served");
            Expect(!wrong.IsReceiving, "not receiving");
            WaitFor(() => messages.ToString().Contains("no report of device \"Nope\" for 5 s; device names are case-sensitive"),
                    "the explanation");
        }
    }

    private static void RestartWithinTenSecondsIsAnnouncedEachTime()
    {
        // Chosen here, so that no connect of the library's takes the port
        // while the server is down.
        int port = PickFreePort();
        string onPort = port.ToString(CultureInfo.InvariantCulture);
        var first = new Server("--port", onPort, "--constant", "1");
        Expect(first.Port == port, "the chosen port");
        using (var device = new Device(first.Address("iOS0"), 0, 0, 0, 0, 0, 0, 0))
        {
            var messages = new Messages(device);
            device.Start();
            Expect(device.WaitForReport(Patience), "a report from the first server");
            first.Dispose();
            WaitFor(() => !device.IsConnected, "the loss");
            using (var second = new Server("--port", onPort, "--constant", "2"))
            {
                Expect(second.Port == port, "the same port");
                Expect(device.WaitForReport(Patience), "a report from the second server");
                Expect(device.Read().Buttons == 2, "the second server's value");
                // The device's state changes before its Message event is
                // raised: wait for the event. And count while the second
                // server still runs, before its end is a second loss.
                WaitFor(() => messages.Count(MessageKind.Receiving, "vrpn: first report from") >= 2,
                        "the second first report");
                Expect(messages.Count(MessageKind.Connected, "vrpn: connected to") == 2, "connected twice: " + messages);
                Expect(messages.Count(MessageKind.Receiving, "vrpn: first report from") == 2, "first report twice: " + messages);
                Expect(messages.Count(MessageKind.ConnectionLost, "vrpn: device \"iOS0\"") == 1, "lost once: " + messages);
            }
        }
    }

    private static void RefusedAddressThrowsAndLeavesNothingRunning()
    {
        foreach (string address in new[] { "", "iOS0", "iOS0@file:x" })
        {
            using (var device = new Device(address))
            {
                try
                {
                    device.Start();
                    throw new Exception("expected ArgumentException for \"" + address + "\"");
                }
                catch (ArgumentException error)
                {
                    Expect(error.Message.Contains("cannot use the address \"" + address + "\": invalid device address"),
                           "the reason: " + error.Message);
                }
                Expect(!device.IsRunning, "nothing running after \"" + address + "\"");
            }
        }
        using (var server = new Server("--sequence"))
        using (var good = new Device(server.Address("iOS0")))
        {
            good.Start();
            ExpectMoving(good);
        }
    }

    // A host that sets the variable itself, after the library is loaded,
    // through the runtime's own call.
    private static void VariableSetAtRunTimeIsHonoured()
    {
        string path = System.IO.Path.Combine(System.IO.Path.GetTempPath(), "halvic-cs-" + Guid.NewGuid().ToString("N") + ".log");
        using (var server = new Server("--constant", "1"))
        {
            NativeMethods.Halvic_SetupDevice(server.Address("iOS0"), 0, 0, 0, 0, 0, 0, 0);
            Environment.SetEnvironmentVariable("HALVIC_DIAGNOSTICS", path);
            try
            {
                NativeMethods.Halvic_StartDevice();
                WaitFor(() => System.IO.File.Exists(path) && ReadShared(path).Contains("vrpn: connected to"), "the lines in the file");
            }
            finally
            {
                NativeMethods.Halvic_StopDevice();
                Environment.SetEnvironmentVariable("HALVIC_DIAGNOSTICS", null);
            }
            string text = ReadShared(path);
            Expect(text.Contains("Z Good! VRPN Analog connection Created\n"), "the time-stamped start line: " + text);
            System.IO.File.Delete(path);
        }
    }

    private static string ReadShared(string path)
    {
        using (var stream = new System.IO.FileStream(path, System.IO.FileMode.Open, System.IO.FileAccess.Read,
                                                     System.IO.FileShare.ReadWrite | System.IO.FileShare.Delete))
        using (var reader = new System.IO.StreamReader(stream))
            return reader.ReadToEnd();
    }

    private static void StartAndStopFromManyThreadsNeverHang()
    {
        using (var server = new Server("--sequence"))
        using (var a = new Device(server.Address("iOS0")))
        using (var b = new Device(server.Address("iOS0")))
        {
            var errors = new List<Exception>();
            var threads = new List<Thread>();
            for (int t = 0; t < 6; t++)
            {
                Device device = t % 2 == 0 ? a : b;
                var thread = new Thread(() =>
                {
                    try
                    {
                        for (int i = 0; i < 15; i++)
                        {
                            device.Start(); // the other one runs on a copy meanwhile
                            device.Read();
                            device.Stop();
                        }
                    }
                    catch (Exception error)
                    {
                        lock (errors) errors.Add(error);
                    }
                });
                thread.IsBackground = true;
                thread.Start();
                threads.Add(thread);
            }
            foreach (var thread in threads)
                Expect(thread.Join(TimeSpan.FromSeconds(120)), "a thread ended (start/stop hung)");
            Expect(errors.Count == 0, "no thread failed: " + string.Join("; ", errors));
            a.Start();
            ExpectMoving(a);
        }
    }

    private static void BadArgumentsAreRefused()
    {
        Throws<ArgumentNullException>(() => new Device(null), "a null address");
        Throws<ArgumentException>(() => new Device("iOS0@local\0host"), "a NUL in the address");
        // Wherever it is: the library would read only what comes before it.
        foreach (string address in new[] { "\0iOS0@127.0.0.1", "iOS0@127.0.0.1\0", "\0" })
            Throws<ArgumentException>(() => new Device(address), "a NUL in \"" + address.Replace("\0", "\\0") + "\"");
        Throws<ArgumentOutOfRangeException>(() => new Device("iOS0@127.0.0.1", 0, 1, 2, -1), "a negative channel");
    }

    // The private copies this process has loaded, as its memory map shows.
    private static int LoadedCopies()
    {
        var names = new HashSet<string>();
        foreach (string line in System.IO.File.ReadAllLines("/proc/self/maps"))
        {
            int at = line.IndexOf("halvic-copy", StringComparison.Ordinal);
            if (at >= 0) names.Add(line.Substring(line.IndexOf('/')));
        }
        return names.Count;
    }

    // A second device's copy is kept when it stops, and the next device
    // started while the first runs takes it rather than loading another.
    private static void AFreeCopyIsReused()
    {
        if (!RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
        {
            Console.WriteLine("SKIP AFreeCopyIsReused: counts the copies in /proc/self/maps");
            return;
        }
        using (var server = new Server("--sequence"))
        using (var first = new Device(server.Address("iOS0")))
        using (var second = new Device(server.Address("iOS0")))
        using (var third = new Device(server.Address("iOS0")))
        {
            first.Start();
            second.Start();
            int loaded = LoadedCopies();
            Expect(loaded >= 1, "a copy for the second device");
            for (int round = 0; round < 3; round++)
            {
                Device next = round % 2 == 0 ? second : third;
                next.Stop();
                Device other = next == second ? third : second;
                other.Start();
                ExpectMoving(other);
                Expect(LoadedCopies() == loaded, "no new copy in round " + round + ": " + LoadedCopies() + " copies, not " + loaded);
            }
        }
    }

    // Which kinds of line are problems, as a run meets them: the start, a
    // connection and its first report are not; a lost connection, a warning
    // and a refusal are.
    private static void MessagesSayWhichAreProblems()
    {
        var problem = new Dictionary<MessageKind, bool>
        {
            { MessageKind.Started, false }, { MessageKind.Connected, false }, { MessageKind.Receiving, false },
            { MessageKind.ConnectionLost, true }, { MessageKind.Warning, true }, { MessageKind.Refused, true },
        };
        var seen = new List<DeviceMessage>();
        EventHandler<DeviceMessage> keep = (sender, message) => { lock (seen) seen.Add(message); };
        Func<MessageKind, bool> saw = kind => { lock (seen) return seen.Exists(m => m.Kind == kind); };
        var server = new Server("--constant", "1");
        using (var device = new Device(server.Address("iOS0"), 0, 0, 0, 0, 0, 0, 0))
        {
            device.Message += keep;
            device.Start();
            WaitFor(() => saw(MessageKind.Receiving), "the first report's line");
            server.Dispose();
            WaitFor(() => saw(MessageKind.ConnectionLost), "the lost connection's line");
            WaitFor(() => saw(MessageKind.Warning), "a warning (the refused reconnection)");
        }
        using (var refused = new Device("iOS0"))
        {
            refused.Message += keep;
            Throws<ArgumentException>(refused.Start, "an address without a host");
            WaitFor(() => saw(MessageKind.Refused), "the refusal's lines");
        }
        lock (seen)
        {
            foreach (var kind in problem)
            {
                Expect(seen.Exists(m => m.Kind == kind.Key), "a " + kind.Key + " line");
                foreach (DeviceMessage m in seen)
                    if (m.Kind == kind.Key)
                        Expect(m.IsProblem == kind.Value, kind.Key + (kind.Value ? " is" : " is not") + " a problem: " + m.Line);
            }
        }
    }

    // A wait for a first report that will not come ends with the run, not
    // with its time-out.
    private static void StopOrDisposeEndsAWaitForAReport()
    {
        var table = new[]
        {
            new { How = "Stop", End = (Action<Device>)(d => d.Stop()) },
            new { How = "Dispose", End = (Action<Device>)(d => d.Dispose()) },
        };
        foreach (var row in table)
        {
            using (var device = new Device("iOS0@127.0.0.1:" + PickFreePort()))
            {
                device.Start();
                bool? result = null;
                var waiter = new Thread(() =>
                {
                    bool got = device.WaitForReport(TimeSpan.FromSeconds(120));
                    lock (table) result = got;
                }) { IsBackground = true };
                waiter.Start();
                Thread.Sleep(300);  // the wait under way
                row.End(device);
                Expect(waiter.Join(Patience), row.How + " ended the wait (it would wait 120 s)");
                lock (table) Expect(result == false, "no report, after " + row.How + ": " + result);
            }
        }
    }

    // The library's configuration belongs to the running client: a Device
    // made meanwhile for other channels leaves it reading its own.
    private static void ANewDeviceLeavesTheRunningClientAsItIs()
    {
        using (var server = new Server("--constant", "1,10,20,30"))
        using (var running = new Device(server.Address("iOS0"), 0, 1, 1, 1, 1, 1, 1))
        {
            running.Start();
            WaitFor(() => running.Read().Yaw == 10f, "channel 1's value");
            using (var other = new Device(server.Address("iOS0"), 3, 2, 2, 2, 2, 2, 2))
            {
                var clock = Stopwatch.StartNew();
                while (clock.Elapsed < TimeSpan.FromSeconds(1))
                {
                    DeviceReading now = running.Read();
                    Expect(now.Buttons == 1 && now.Yaw == 10f, "still channels 0 and 1: " + now);
                    Thread.Sleep(20);
                }
                // And the new one gets its own channels once it runs.
                other.Start();
                WaitFor(() => other.Read().Buttons == 30 && other.Read().Yaw == 20f, "the other device's channels");
                Expect(running.Read().Buttons == 1 && running.Read().Yaw == 10f, "the first still on its own");
            }
        }
    }

    // The library writes UTF-8: a device name, and an address it refuses,
    // read back as written.
    private static void LinesReadAsUtf8()
    {
        const string name = "Gerät-→";
        using (var server = new Server("--name", name, "--constant", "1"))
        using (var device = new Device(server.Address(name), 0, 0, 0, 0, 0, 0, 0))
        {
            var messages = new Messages(device);
            device.Start();
            WaitFor(() => messages.Count(MessageKind.Receiving, "vrpn: first report from device \"" + name + "\"") == 1,
                    "the first report's line naming \"" + name + "\"");
            Expect(messages.Count(MessageKind.Connected, "vrpn: connected to device \"" + name + "\"") == 1,
                   "the connected line naming \"" + name + "\": " + messages);
        }
        using (var refused = new Device(name))
        {
            try
            {
                refused.Start();
                throw new Exception("expected ArgumentException for \"" + name + "\"");
            }
            catch (ArgumentException error)
            {
                Expect(error.Message.Contains("invalid device address '" + name + "'"), "the reason naming it: " + error.Message);
            }
        }
    }

    // Channel 0 of the sequence server counts every report.
    private static void ExpectMoving(Device device)
    {
        int start = device.Read().Buttons;
        WaitFor(() => device.Read().Buttons > start, "the count to move on");
    }

    // A disposed device cannot read: null reads the copy loaded by name.
    private static void ExpectFrozen(Device device)
    {
        DeviceReading before = ReadNow(device);
        Thread.Sleep(300);
        Expect(SameBits(ReadNow(device), before), "values stand still once stopped");
    }

    private static DeviceReading ReadNow(Device device)
    {
        if (device != null) return device.Read();
        DeviceReading reading;
        NativeMethods.Halvic_ReadDevice(out reading);
        return reading;
    }

    private static bool SameBits(DeviceReading a, DeviceReading b)
    {
        float[] x = { a.Yaw, a.Pitch, a.Roll, a.DeltaX, a.DeltaY, a.DeltaZ };
        float[] y = { b.Yaw, b.Pitch, b.Roll, b.DeltaX, b.DeltaY, b.DeltaZ };
        if (a.Buttons != b.Buttons) return false;
        for (int i = 0; i < x.Length; i++)
        {
            if (!BitConverter.GetBytes(x[i]).AsSpanEquals(BitConverter.GetBytes(y[i]))) return false;
        }
        return true;
    }

    private static bool AsSpanEquals(this byte[] a, byte[] b)
    {
        if (a.Length != b.Length) return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != b[i]) return false;
        return true;
    }

    private static string Join(double[] values)
    {
        var parts = new string[values.Length];
        for (int i = 0; i < values.Length; i++)
        {
            // "R" writes a double so that it reads back exactly; -0 keeps its sign.
            parts[i] = values[i] == 0 && double.IsNegativeInfinity(1 / values[i])
                ? "-0"
                : values[i].ToString("R", CultureInfo.InvariantCulture);
        }
        return string.Join(",", parts);
    }

    private static void WaitFor(Func<bool> condition, string what)
    {
        var clock = Stopwatch.StartNew();
        while (!condition())
        {
            if (clock.Elapsed > Patience) throw new Exception("timed out waiting for " + what);
            Thread.Sleep(10);
        }
    }


    private static void Throws<TException>(Action action, string what) where TException : Exception
    {
        try
        {
            action();
        }
        catch (TException)
        {
            return;
        }
        throw new Exception("expected " + typeof(TException).Name + " for " + what);
    }

    // A folder of the test's own in the build tree, empty.
    private static string Scratch(string name)
    {
        string path = System.IO.Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "csharp-scratch", name);
        if (System.IO.Directory.Exists(path)) System.IO.Directory.Delete(path, true);
        System.IO.Directory.CreateDirectory(path);
        return path;
    }

    private sealed class ChildResult
    {
        public int ExitCode;
        public string Output = "";

        public override string ToString() { return "exit " + ExitCode + ", output:\n" + Output; }
    }

    // This program again, in one of its child modes, under the runtime that
    // runs this one; `program` may be a copy elsewhere.
    private static ChildResult RunChild(string program, string folder, Dictionary<string, string> environment,
                                        params string[] arguments)
    {
        var command = new List<string> { program, "--child" };
        command.AddRange(arguments);
        return RunProgram(Process.GetCurrentProcess().MainModule.FileName, folder, environment, command.ToArray());
    }

    private static ChildResult RunProgram(string file, string folder, Dictionary<string, string> environment,
                                          params string[] arguments)
    {
        var start = new ProcessStartInfo(file)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
            RedirectStandardInput = true,
            WorkingDirectory = folder,
        };
        var quoted = new List<string>();
        foreach (string argument in arguments) quoted.Add("\"" + argument + "\"");
        start.Arguments = string.Join(" ", quoted.ToArray());
        if (environment != null)
        {
            // A null value takes the variable away.
            foreach (var pair in environment)
            {
                if (pair.Value == null) start.EnvironmentVariables.Remove(pair.Key);
                else start.EnvironmentVariables[pair.Key] = pair.Value;
            }
        }
        var result = new ChildResult();
        using (Process process = Process.Start(start))
        {
            var error = process.StandardError.ReadToEndAsync();
            var output = process.StandardOutput.ReadToEndAsync();
            if (!process.WaitForExit((int)Patience.TotalMilliseconds * 2))
            {
                process.Kill();
                process.WaitForExit();
                result.ExitCode = -1;
            }
            else
            {
                process.WaitForExit();
                result.ExitCode = process.ExitCode;
            }
            result.Output = output.Result + error.Result;
        }
        return result;
    }

    // The modes this program runs in as a child of a test.
    private static class Child
    {
        public static int Run(string[] args)
        {
            try
            {
                int at = 1;
                if (args[at] == "--no-memory-files")
                {
                    PrivateFiles.MemoryFilesAllowed = false;
                    at++;
                }
                switch (args[at])
                {
                    case "two-devices":
                        TwoDevices(args[at + 1], args[at + 2]);
                        break;
                    case "hold":
                        Hold(args[at + 1]);
                        break;
                    case "one-device":
                        using (var device = new Device(args[at + 1]))
                        {
                            device.Start();
                            Expect(device.WaitForReport(Patience), "a report");
                        }
                        break;
                    default:
                        throw new Exception("no child mode " + args[at]);
                }
                return 0;
            }
            catch (Exception error)
            {
                Console.WriteLine("child failed: " + error);
                return 1;
            }
        }

        // Two servers' constants "1,10" and "2,20", read at once.
        private static void TwoDevices(string first, string second)
        {
            using (var a = new Device(first, 0, 1, 1, 1, 1, 1, 1))
            using (var b = new Device(second, 0, 1, 1, 1, 1, 1, 1))
            {
                a.Start();
                b.Start();
                Expect(a.WaitForReport(Patience) && b.WaitForReport(Patience), "both receive");
                Console.WriteLine("library file: " + Device.LibraryFile);
                foreach (string copy in Device.PrivateCopyFiles()) Console.WriteLine("copy: " + copy);
                int folders = 0;
                foreach (string where in PrivateFiles.Bases())
                    if (System.IO.Directory.Exists(where)) folders += System.IO.Directory.GetDirectories(where, "halvic-cs-*").Length;
                Console.WriteLine("private folders: " + folders);
                WaitFor(() => a.Read().Buttons == 1 && a.Read().Yaw == 10f, "the first server's values");
                WaitFor(() => b.Read().Buttons == 2 && b.Read().Yaw == 20f, "the second server's values");
            }
        }

        // Two devices of one server, till killed (or its input ends).
        private static void Hold(string address)
        {
            using (var a = new Device(address))
            using (var b = new Device(address))
            {
                a.Start();
                b.Start();
                foreach (string copy in Device.PrivateCopyFiles()) Console.WriteLine("copy: " + copy);
                Console.WriteLine("ready");
                Console.Out.Flush();
                Console.In.ReadLine();
            }
        }
    }

    // A halvic-server child on 127.0.0.1 and a port it picked.
}
