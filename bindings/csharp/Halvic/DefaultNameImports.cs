using System;
using System.Runtime.CompilerServices;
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

        // Not inlined: Mono loads the library of a call it compiles, so an
        // inlined call would load this name wherever the caller is compiled,
        // even where the caller chooses the other.
        [MethodImpl(MethodImplOptions.NoInlining)]
        public void Setup(string address, int[] c) { Halvic_SetupDevice(address, c[0], c[1], c[2], c[3], c[4], c[5], c[6]); }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public void Start() { Halvic_StartDevice(); }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public void Stop() { Halvic_StopDevice(); }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public DeviceReading Read() { DeviceReading r; Halvic_ReadDevice(out r); return r; }
    }
}
