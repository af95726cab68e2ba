// What the C# test programs share: running their cases, the checks, and a
// halvic-server of their own on a port it chose.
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
