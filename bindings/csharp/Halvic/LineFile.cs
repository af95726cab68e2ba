using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Threading;

namespace Halvic
{
    // The lines of one loaded copy, appended by the library to a file of
    // the binding's own (named in HALVIC_DIAGNOSTICS at each start) and read
    // as it grows by a thread, so the library never waits for the binding.
    internal sealed class LineFile
    {
        private readonly object changed = new object();
        private readonly FileStream stream;
        private readonly byte[] buffer = new byte[65536];
        private readonly List<byte> pending = new List<byte>();
        private Device device;
        private bool awaitingStart;

        public LineFile(string path)
        {
            Path = path;
            stream = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete);
            var reader = new Thread(Run) { IsBackground = true, Name = "Halvic lines" };
            reader.Start();
        }

        public string Path { get; private set; }
        public bool InRun { get; private set; }
        public bool Started { get; private set; }
        public bool Refused { get; private set; }
        public string Refusal { get; private set; }
        public bool Connected { get; private set; }
        public bool Receiving { get; private set; }
        // A report of this run has come: the copy's values are its own.
        public bool ReportInRun { get; private set; }
        // A channel asked for is missing from this connection's reports.
        public bool MissingChannel { get; private set; }

        public void BeginRun(Device owner)
        {
            lock (changed)
            {
                device = owner;
                InRun = awaitingStart = true;
                Started = Refused = Connected = Receiving = ReportInRun = MissingChannel = false;
                Refusal = null;
            }
        }

        public void EndRun()
        {
            lock (changed)
            {
                InRun = awaitingStart = Started = Connected = Receiving = ReportInRun = MissingChannel = false;
                Monitor.PulseAll(changed);
            }
        }

        public void WaitFor(Func<bool> condition, TimeSpan timeout)
        {
            DateTime end = DateTime.UtcNow + timeout;
            lock (changed)
            {
                while (!condition())
                {
                    TimeSpan left = end - DateTime.UtcNow;
                    if (left <= TimeSpan.Zero) return;
                    Monitor.Wait(changed, left);
                }
            }
        }

        private void Run()
        {
            while (true)
            {
                int got;
                try
                {
                    got = stream.Read(buffer, 0, buffer.Length);
                }
                catch (Exception)
                {
                    return;
                }
                if (got == 0)
                {
                    Thread.Sleep(10);
                    continue;
                }
                for (int i = 0; i < got; i++)
                {
                    if (buffer[i] != (byte)'\n')
                    {
                        pending.Add(buffer[i]);
                        continue;
                    }
                    string line = Encoding.UTF8.GetString(pending.ToArray()).TrimEnd('\r');
                    pending.Clear();
                    Take(line);
                }
            }
        }

        // "2026-12-19T00:52:25.123Z " in front of every line.
        private static string WithoutTimeStamp(string line)
        {
            return line.Length > 25 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z' && line[24] == ' '
                ? line.Substring(25)
                : line;
        }

        private void Take(string raw)
        {
            string line = WithoutTimeStamp(raw);
            MessageKind kind;
            Device owner;
            lock (changed)
            {
                kind = Apply(line);
                owner = device;
                Monitor.PulseAll(changed);
            }
            if (owner != null) owner.Raise(new DeviceMessage(line, kind, owner.Address));
        }

        // Lines come in the order the library wrote them; a run listens from
        // its start line on, so nothing of an earlier run counts for it.
        private MessageKind Apply(string line)
        {
            bool listening = InRun && !awaitingStart;
            if (line == "Good! VRPN Analog connection Created" || line == "Error: cannot connect to analog device")
            {
                bool refused = line[0] == 'E';
                if (InRun && awaitingStart)
                {
                    awaitingStart = false;
                    Started = true;
                    Refused = refused;
                }
                return refused ? MessageKind.Refused : MessageKind.Started;
            }
            const string prefix = "vrpn: ";
            string text = line.StartsWith(prefix, StringComparison.Ordinal) ? line.Substring(prefix.Length) : line;
            if (text.StartsWith("connected to ", StringComparison.Ordinal))
            {
                if (listening) Connected = true;
                return MessageKind.Connected;
            }
            if (text.StartsWith("first report from ", StringComparison.Ordinal))
            {
                if (listening) Connected = Receiving = ReportInRun = true;
                return MessageKind.Receiving;
            }
            if (text.Contains("; reconnecting"))
            {
                if (listening) Connected = Receiving = MissingChannel = false;
                return MessageKind.ConnectionLost;
            }
            if (text.StartsWith("device ", StringComparison.Ordinal) && text.Contains(" asked for: "))
            {
                if (listening) MissingChannel = true;
                return MessageKind.Warning;
            }
            if (text.StartsWith("invalid device address ", StringComparison.Ordinal))
            {
                if (InRun && awaitingStart) Refusal = text;
                return MessageKind.Refused;
            }
            return MessageKind.Warning;
        }
    }
}
