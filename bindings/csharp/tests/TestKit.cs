// What the C# test programs share: running their cases, the checks, ports
// chosen as every test kit of ours chooses them, and a halvic-server of
// their own on a port it chose.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;

internal static class TestKit
{
    public static readonly TimeSpan Patience = TimeSpan.FromSeconds(30);

    // The server the program was given on its command line.
    public static string ServerPath;

    public static KeyValuePair<string, Action> Case(string name, Action body)
    {
        return new KeyValuePair<string, Action>(name, body);
    }

    // Runs every case, each to its end whatever the others did, and says
    // PASS or FAIL per case on `output`. The program's exit status: 0 when
    // every case passed, 1 otherwise.
    public static int Run(IEnumerable<KeyValuePair<string, Action>> cases, TextWriter output)
    {
        int failed = 0;
        foreach (var test in cases)
        {
            try
            {
                test.Value();
                output.WriteLine("PASS " + test.Key);
            }
            catch (Exception error)
            {
                failed++;
                output.WriteLine("FAIL " + test.Key + ": " + error);
            }
        }
        output.WriteLine(failed == 0 ? "all passed" : failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    public static void Expect(bool condition, string what)
    {
        if (!condition) throw new Exception("expected: " + what);
    }

    // Ports a test chooses itself lie outside the range the system hands out
    // to connecting sockets, as the C++ tests' PickFreePort does: a port of
    // that range that was given up can be taken by any connect in between,
    // the reconnecting library's own included (a connect to itself on
    // loopback). Below the range down to 10000 (above fixed ports such as
    // 3883), else above it; free for TCP and UDP, as halvic-server binds both.
    private const int LowestChosenPort = 10000;
    private const int FewestChosenPorts = 1000;
    // Chosen ports come in blocks of PortsPerBlock, each beginning at a
    // multiple of it, as the C++ and Python kits hand them out: a process that
    // hands out a block's ports holds its first port (a UDP socket bound there
    // until the process ends) and never hands that one out, and skips every
    // block whose first port it cannot bind. So a port one test process gave
    // up and binds again is never handed to another of ours in between. The
    // same size and alignment in every kit, or they would not see each
    // other's blocks.
    private const int PortsPerBlock = 16;
    private static readonly Random PortStart = new Random(Guid.NewGuid().GetHashCode());
    private static readonly List<System.Net.Sockets.Socket> HeldBlocks = new List<System.Net.Sockets.Socket>();
    private static int nextBlock = -1;
    private static int blockHead = 0;
    private static int nextInBlock = PortsPerBlock;

    private static int[] EphemeralPorts()
    {
        try
        {
            string[] parts = System.IO.File.ReadAllText("/proc/sys/net/ipv4/ip_local_port_range")
                .Split(new[] { ' ', '\t', '\n' }, StringSplitOptions.RemoveEmptyEntries);
            if (parts.Length != 2) throw new FormatException("not two ports");
            int first = int.Parse(parts[0], CultureInfo.InvariantCulture);
            int last = int.Parse(parts[1], CultureInfo.InvariantCulture);
            if (0 < first && first <= last && last <= 65535) return new[] { first, last };
        }
        catch (Exception)
        {
        }
        // Windows hands out 49152-65535, Linux 32768-60999 by default.
        return new[] { 32768, 65535 };
    }

    public static int PickFreePort()
    {
        int[] ephemeral = EphemeralPorts();
        int low, high;
        if (ephemeral[0] - LowestChosenPort >= FewestChosenPorts)
        {
            low = LowestChosenPort;
            high = ephemeral[0] - 1;
        }
        else
        {
            low = Math.Max(ephemeral[1] + 1, LowestChosenPort);
            high = 65535;
            if (high - low + 1 < FewestChosenPorts) throw new Exception("no ports outside " + ephemeral[0] + "-" + ephemeral[1]);
        }
        // The blocks lying wholly inside low-high.
        int firstBlock = (low + PortsPerBlock - 1) / PortsPerBlock;
        int blocks = (high + 1) / PortsPerBlock - firstBlock;
        if (nextBlock < 0) nextBlock = PortStart.Next(blocks);
        for (int tries = 0; tries < 500; tries++)
        {
            if (nextInBlock == PortsPerBlock) HoldNextBlock(firstBlock, blocks);
            int port = blockHead + nextInBlock++;
            if (PortFreeForTcpAndUdp(port)) return port;
        }
        throw new Exception("no free port in " + low + "-" + high);
    }

    // A walk that comes round again meets this process's own holds, so no
    // port is handed out twice.
    private static void HoldNextBlock(int firstBlock, int blocks)
    {
        for (int n = 0; n < blocks; n++)
        {
            int head = (firstBlock + nextBlock++ % blocks) * PortsPerBlock;
            var hold = new System.Net.Sockets.Socket(System.Net.Sockets.AddressFamily.InterNetwork,
                                                     System.Net.Sockets.SocketType.Dgram, System.Net.Sockets.ProtocolType.Udp);
            try
            {
                hold.Bind(new System.Net.IPEndPoint(System.Net.IPAddress.Loopback, head));
            }
            catch (System.Net.Sockets.SocketException)
            {
                hold.Close();
                continue;
            }
            HeldBlocks.Add(hold);
            blockHead = head;
            nextInBlock = 1;
            return;
        }
        throw new Exception("every block of chosen ports is held");
    }

    private static bool PortFreeForTcpAndUdp(int port)
    {
        var at = new System.Net.IPEndPoint(System.Net.IPAddress.Loopback, port);
        var tcp = new System.Net.Sockets.Socket(System.Net.Sockets.AddressFamily.InterNetwork,
                                                System.Net.Sockets.SocketType.Stream, System.Net.Sockets.ProtocolType.Tcp);
        var udp = new System.Net.Sockets.Socket(System.Net.Sockets.AddressFamily.InterNetwork,
                                                System.Net.Sockets.SocketType.Dgram, System.Net.Sockets.ProtocolType.Udp);
        try
        {
            tcp.Bind(at);
            tcp.Listen(1);
            udp.Bind(at);
            return true;
        }
        catch (System.Net.Sockets.SocketException)
        {
            return false;
        }
        finally
        {
            tcp.Close();
            udp.Close();
        }
    }
}

// A halvic-server on a port it chose itself (read from its first line), so
// that no two tests can want the same one.
internal sealed class Server : IDisposable
{
    private readonly Process process;
    private readonly int port;

    public Server(params string[] arguments)
    {
        var start = new ProcessStartInfo(TestKit.ServerPath)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
            RedirectStandardInput = true,
        };
        var quoted = new List<string> { "--port", "0" };
        foreach (string argument in arguments) quoted.Add("\"" + argument + "\"");
        start.Arguments = string.Join(" ", quoted);
        start.StandardOutputEncoding = System.Text.Encoding.UTF8;
        process = Process.Start(start);
        // Drained, so that a chatty server never blocks on a full pipe.
        process.ErrorDataReceived += (sender, e) => { };
        process.BeginErrorReadLine();
        var firstLine = process.StandardOutput.ReadLineAsync();
        if (!firstLine.Wait(TestKit.Patience) || firstLine.Result == null ||
            !firstLine.Result.StartsWith("halvic-server: serving ", StringComparison.Ordinal))
        {
            Dispose();
            throw new Exception("halvic-server did not start: " + (firstLine.IsCompleted ? firstLine.Result : "no line"));
        }
        port = int.Parse(firstLine.Result.Substring(firstLine.Result.LastIndexOf(':') + 1), CultureInfo.InvariantCulture);
    }

    public int Port { get { return port; } }

    public string Address(string name)
    {
        return name + "@127.0.0.1:" + port.ToString(CultureInfo.InvariantCulture);
    }

    public void Dispose()
    {
        if (!process.HasExited)
        {
            process.Kill();
            process.WaitForExit((int)TestKit.Patience.TotalMilliseconds);
        }
        process.Dispose();
    }
}
