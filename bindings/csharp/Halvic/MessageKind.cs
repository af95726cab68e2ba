using System;

namespace Halvic
{
    /// <summary>What a line of the library says.</summary>
    public enum MessageKind
    {
        /// <summary>A run began ("Good! VRPN Analog connection Created").</summary>
        Started,
        /// <summary>The address cannot be used ("Error: cannot connect to
        /// analog device", and the line saying why).</summary>
        Refused,
        /// <summary>Connected to the server.</summary>
        Connected,
        /// <summary>The first report of a connection arrived.</summary>
        Receiving,
        /// <summary>The connection was lost; the library reconnects.</summary>
        ConnectionLost,
        /// <summary>Anything else: retries, a device without reports, a
        /// missing channel, a misbehaving server.</summary>
        Warning,
    }
}
