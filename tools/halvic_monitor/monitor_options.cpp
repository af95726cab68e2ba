#include "monitor_options.h"

#include "number_options.h"

namespace halvic::monitor {

bool ParseOptions(int argc, const char *const *argv, Options &options, std::string &error) {
    options = Options{};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        }
        if (arg == "--version") {
            options.version = true;
            return true;
        }
        if (arg == "--bits") {
            options.bits = true;
            continue;
        }
        if (arg == "--wall-clock") {
            options.wallClock = true;
            continue;
        }
        if (arg == "--csv" || arg == "--live") {
            const Output wanted = arg == "--csv" ? Output::Csv : Output::Live;
            if (options.output != Output::Lines && options.output != wanted) {
                error = "choose one of --csv and --live";
                return false;
            }
            options.output = wanted;
            continue;
        }
        if (arg == "--count" || arg == "--seconds") {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            const bool ok = arg == "--count"
                                ? tools::ParseCountOption(value, options.count, error)
                                : tools::ParseSecondsOption(value, options.seconds, error);
            if (!ok) return false;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
        if (!options.address.empty()) {
            error = "only one address, please (got '" + options.address + "' and '" + arg + "')";
            return false;
        }
        options.address = arg;
    }
    if (options.address.empty()) {
        error = "missing ADDRESS, e.g. iOS0@localhost (see --help)";
        return false;
    }
    // Flags that would otherwise be ignored without a word.
    if (options.bits && options.output != Output::Lines) {
        error = std::string("--bits goes with the plain lines only, not with ") +
                (options.output == Output::Csv
                     ? "--csv (which writes every value exactly, NaN payloads included)"
                     : "--live");
        return false;
    }
    if (options.wallClock && options.output != Output::Csv) {
        error = "--wall-clock adds a column to --csv; use it with --csv";
        return false;
    }
    return true;
}

std::string UsageText() {
    return R"(Usage: halvic-monitor ADDRESS [--count N] [--seconds S] [--csv [--wall-clock]]
  or:  halvic-monitor ADDRESS [--count N] [--seconds S] --live | --bits
Connects to one VRPN analog device and prints each report as one line: the
channel count, then the values, separated by spaces. Every value is written
so that it reads back exactly (shortest round-trip form; inf, -inf, nan,
nan(0x123) for a NaN with a payload, snan(0x123) for a signalling NaN).

  ADDRESS       Device@host[:port], Device@tcp://host[:port],
                Device@tcp:host[:port], Device@x-vrpn://host[:port],
                Device@x-vrpn:host[:port] or Device@[IPv6]:port; the port
                defaults to 3883

The monitor reconnects by itself when the server goes away or stops
answering, and says on standard error when the connection is lost and when
it is back; diagnostics go to standard error.

Options:
  --csv         comma-separated instead: a header row (time,channel_0,...),
                then per report its arrival time in seconds since the first
                report and the values; halvic-server --replay plays such a
                file back bit for bit
  --wall-clock  with --csv: a wall_clock column after the time, the UTC date
                and time each report arrived (2026-12-19T01:02:03.123456Z)
  --live        a view redrawn about 20 times a second: the connection,
                reports per second, and per channel its value and a bar over
                the range seen so far; needs a terminal on standard output.
                Ctrl+C ends it
  --count N     exit once N reports have arrived
  --seconds S   give up after S seconds
  --bits        each value as the 16 hex digits of its 64 bits instead
                (IEEE 754, sign first: -0 is 8000000000000000), which also
                shows the payload of a NaN; for the plain lines only
  --help        this text
  --version     the release number

Exit status: 0 once N reports arrived (without --count: at least one report
arrived before --seconds ran out), 1 when time ran out first, 2 for bad usage
or a refused address, 3 when standard output could not be written (a full
disk, or a closed pipe while SIGPIPE is ignored): what it holds then is
incomplete. Otherwise a closed pipe ends it by SIGPIPE, as it ends any tool
in a pipeline (a shell says 141).
)";
}

}  // namespace halvic::monitor
