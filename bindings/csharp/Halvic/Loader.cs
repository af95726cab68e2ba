using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Halvic
{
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
}
