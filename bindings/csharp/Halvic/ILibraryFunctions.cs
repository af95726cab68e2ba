using System;

namespace Halvic
{
    // The four functions of one loaded copy of the library.
    internal interface ILibraryFunctions
    {
        void Setup(string address, int[] channels);
        void Start();
        void Stop();
        DeviceReading Read();
    }
}
