using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Halvic
{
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
            private HeldLock held;

            public string Base;
            public string Path;
            public bool CannotHoldCode;

            public void Lock(string file)
            {
                held = Platform.IsWindows
                           ? new HeldLock(new FileStream(file, FileMode.CreateNew, FileAccess.ReadWrite, FileShare.None))
                           : new HeldLock(Posix.LockNew(file));
            }

            public void Unlock()
            {
                if (held != null) held.Dispose();
                held = null;
            }
        }

        private static Folder FolderIn(string where)
        {
            foreach (Folder known in Folders)
                if (known.Base == where) return known;
            if (!Directory.Exists(where))
            {
                // Only the user's cache folder may be made where it is
                // missing (as other programs make it, the user's alone); a
                // missing temporary or runtime folder is not this binding's
                // to make.
                List<string> bases = Bases();
                if (where != bases[bases.Count - 1]) throw new IOException("there is no folder " + where);
                if (Platform.IsWindows) Directory.CreateDirectory(where);
                else Posix.MakeFolder(where);
            }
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
}
