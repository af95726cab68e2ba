using System;
using System.Runtime.InteropServices;

namespace Halvic
{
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
}
