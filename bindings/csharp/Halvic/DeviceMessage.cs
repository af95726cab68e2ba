using System;

namespace Halvic
{
    /// <summary>One line of the library, as <see cref="Device.Message"/>
    /// hands it on.</summary>
    public sealed class DeviceMessage : EventArgs
    {
        public DeviceMessage(string line, MessageKind kind, string address)
        {
            Line = line;
            Kind = kind;
            Address = address;
        }

        /// <summary>The line without its time stamp.</summary>
        public string Line { get; private set; }
        public MessageKind Kind { get; private set; }
        /// <summary>The address of the device whose run wrote it.</summary>
        public string Address { get; private set; }
        /// <summary>True for kinds that report a problem.</summary>
        public bool IsProblem
        {
            get { return Kind == MessageKind.Refused || Kind == MessageKind.ConnectionLost || Kind == MessageKind.Warning; }
        }

        public override string ToString() { return Line; }
    }
}
