using System;
using System.Runtime.InteropServices;

namespace Halvic
{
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
}
