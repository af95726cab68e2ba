using System;
using System.Runtime.InteropServices;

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
}
