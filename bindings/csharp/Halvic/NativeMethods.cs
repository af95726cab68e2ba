using System;

namespace Halvic
{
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
}
