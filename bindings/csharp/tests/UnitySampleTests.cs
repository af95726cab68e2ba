// The Unity sample's component against a live halvic-server over loopback,
// driven as Unity would (OnEnable, Update each frame, OnDisable) on the
// UnityEngine stand-in, which prints what the component logs.
//
//   UnitySampleTests.exe PATH/TO/halvic-server
//
// Exit status 0 when every case passed, 1 otherwise.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Reflection;
using System.Threading;
using Halvic;
using static TestKit;

internal static class UnitySampleTests
{
    private static readonly StringWriter Logged = new StringWriter();

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: UnitySampleTests.exe PATH/TO/halvic-server");
            return 2;
        }
        TestKit.ServerPath = args[0];
        TextWriter output = Console.Out;
        // The component logs from the binding's thread as well as the frame's.
        Console.SetOut(TextWriter.Synchronized(Logged));
        var cases = new List<KeyValuePair<string, Action>>
        {
            Case("AFailedStartIsOneWarningAndNoReading", AFailedStartIsOneWarningAndNoReading),
            Case("ReadingsOnlyOnceReportsCome", ReadingsOnlyOnceReportsCome),
        };
        return TestKit.Run(cases, output);
    }

    // A refused address, and a second component for which no private copy
    // can be made while a first one runs: each one warning, then nothing
    // read, however many frames pass.
    private static void AFailedStartIsOneWarningAndNoReading()
    {
        // Every channel the component asks for (0 to 6), or no reading is fresh.
        using (var server = new Server("--constant", "7,1.5,1.5,1.5,1.5,1.5,1.5"))
        {
            HalvicReadingLogger first = Component(server.Address("iOS0"));
            Call(first, "OnEnable");
            try
            {
                Frames(first, () => Count("log: Halvic " + server.Address("iOS0") + ": Buttons 7 Yaw 1.5") > 0, "the first one's reading");
                // No library for a copy first: a refused start's copy would
                // be free for the next one.
                var table = new[]
                {
                    new { Address = "iOS0@127.0.0.1:1", Library = Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "no-such-library.so") },
                    new { Address = "iOS0", Library = (string)null },
                };
                foreach (var row in table)
                {
                    Device.LibraryFile = row.Library;
                    HalvicReadingLogger second = Component(row.Address);
                    int before = Count("warning: Halvic " + row.Address + ": not started: ");
                    Call(second, "OnEnable");
                    var clock = Stopwatch.StartNew();
                    while (clock.Elapsed < TimeSpan.FromSeconds(1.5))
                    {
                        Call(second, "Update");
                        Call(first, "Update");
                        Thread.Sleep(20);
                    }
                    Call(second, "OnDisable");
                    Expect(Count("warning: Halvic " + row.Address + ": not started: ") == before + 1,
                           "one warning for " + row.Address + ": " + Logged);
                    Expect(Count("log: Halvic " + row.Address + ": Buttons") == 0, "no reading of " + row.Address + ": " + Logged);
                }
            }
            finally
            {
                Device.LibraryFile = null;
                Call(first, "OnDisable");
            }
        }
    }

    // No reading is logged before the first report: never zeros passed off
    // as the device's.
    private static void ReadingsOnlyOnceReportsCome()
    {
        const string nobody = "iOS0@127.0.0.1:1";
        HalvicReadingLogger waiting = Component(nobody);
        int warned = Count("warning: Halvic " + nobody + ": not started");
        Call(waiting, "OnEnable");
        try
        {
            var clock = Stopwatch.StartNew();
            while (clock.Elapsed < TimeSpan.FromSeconds(2.5))
            {
                Call(waiting, "Update");
                Thread.Sleep(20);
            }
            Expect(Count("log: Halvic " + nobody + ": Buttons") == 0, "no reading without reports: " + Logged);
            Expect(Count("warning: Halvic " + nobody + ": not started") == warned, "it started: " + Logged);
        }
        finally
        {
            Call(waiting, "OnDisable");
        }
    }

    private static HalvicReadingLogger Component(string address)
    {
        var component = new HalvicReadingLogger();
        typeof(HalvicReadingLogger).GetField("address", BindingFlags.NonPublic | BindingFlags.Instance).SetValue(component, address);
        typeof(HalvicReadingLogger).GetField("secondsBetweenLogs", BindingFlags.NonPublic | BindingFlags.Instance).SetValue(component, 0.1f);
        return component;
    }

    // Unity calls these by name, whatever their access.
    private static void Call(HalvicReadingLogger component, string message)
    {
        try
        {
            typeof(HalvicReadingLogger).GetMethod(message, BindingFlags.NonPublic | BindingFlags.Instance).Invoke(component, null);
        }
        catch (TargetInvocationException error)
        {
            throw new Exception(message + " threw", error.InnerException);
        }
    }

    private static void Frames(HalvicReadingLogger component, Func<bool> until, string what)
    {
        var clock = Stopwatch.StartNew();
        while (!until())
        {
            if (clock.Elapsed > Patience) throw new Exception("timed out waiting for " + what + ": " + Logged);
            Call(component, "Update");
            Thread.Sleep(20);
        }
    }

    private static int Count(string start)
    {
        int n = 0;
        foreach (string line in Logged.ToString().Split('\n'))
            if (line.StartsWith(start, StringComparison.Ordinal)) n++;
        return n;
    }


    // A halvic-server child on 127.0.0.1 and a port it picked.
}
