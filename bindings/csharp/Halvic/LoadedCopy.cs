using System;
using System.Collections.Generic;
using System.IO;

namespace Halvic
{
    // One loaded copy of the library: its four functions, its lines and
    // the device running on it. Used under Device.Gate only.
    internal sealed class LoadedCopy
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
            lock (Device.Gate)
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
            lock (Device.Gate)
            {
                var found = new List<string>();
                foreach (LoadedCopy c in Copies) found.Add(c.FilePath);
                return found.ToArray();
            }
        }

        public static void RemoveCopies()
        {
            lock (Device.Gate) PrivateFiles.RemoveAll();
        }
    }
}
