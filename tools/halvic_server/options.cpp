#include "options.h"

#include <string_view>

#include "number_options.h"
#include "reports/values.h"
#include "wire.h"

namespace halvic::server {

namespace wire = halvic::vrpn::wire;

namespace {

constexpr double kMaxRate = 100000;

}  // namespace

bool ParseOptions(int argc, const char *const *argv, Options &options, std::string &error) {
    options = Options{};
    int modes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            return true;
        }
        if (flag == "--version") {
            options.version = true;
            return true;
        }
        const bool takesValue = flag == "--name" || flag == "--port" || flag == "--bind" ||
                                flag == "--rate" || flag == "--count" ||
                                flag == "--seconds" || flag == "--constant" ||
                                flag == "--replay";
        if (flag == "--wait-client") {
            options.waitClient = true;
            continue;
        }
        if (flag == "--tcp-only") {
            options.tcpOnly = true;
            continue;
        }
        if (flag == "--motion" || flag == "--sequence") {
            options.mode = flag == "--motion" ? Mode::Motion : Mode::Sequence;
            ++modes;
            continue;
        }
        if (!takesValue) {
            error = "unknown option '" + flag + "' (see --help)";
            return false;
        }
        if (i + 1 >= argc) {
            error = flag + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (flag == "--name") {
            if (value.empty() || value.size() > wire::kMaxDescribedName) {
                error = "--name must be 1 to " +
                        std::to_string(wire::kMaxDescribedName) + " characters";
                return false;
            }
            options.name = value;
        } else if (flag == "--port") {
            std::uint64_t port = 0;
            if (tools::WholeNumberTooLarge(value, 65535)) {
                error = tools::TooLargeMessage("--port", value, "65535");
                return false;
            }
            if (!tools::ParseWholeNumber(value, 65535, port)) {
                error = "--port must be a number from 0 to 65535, got '" + value + "'";
                return false;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (flag == "--bind") {
            if (value.empty()) {
                error = "--bind needs an address";
                return false;
            }
            options.bind = value;
        } else if (flag == "--rate") {
            if (tools::NumberTooLarge(value, kMaxRate)) {
                error = tools::TooLargeMessage("--rate", value, "100000");
                return false;
            }
            if (!tools::ParsePositiveNumber(value, kMaxRate, options.rate)) {
                error = "--rate must be a number above 0 and at most 100000, got '" + value + "'";
                return false;
            }
            options.rateGiven = true;
        } else if (flag == "--count") {
            if (!tools::ParseCountOption(value, options.count, error)) return false;
        } else if (flag == "--seconds") {
            if (!tools::ParseSecondsOption(value, options.seconds, error)) return false;
        } else if (flag == "--constant") {
            std::string reason;
            if (!ParseValueList(value, options.constant, reason)) {
                error = "--constant: " + reason;
                return false;
            }
            options.mode = Mode::Constant;
            ++modes;
        } else if (flag == "--replay") {
            std::string reason;
            if (!CheckReplayFile(value, options.replay, reason)) {
                error = "--replay: " + reason;
                return false;
            }
            options.replayPath = value;
            options.mode = Mode::Replay;
            ++modes;
        }
    }
    if (modes == 0) {
        error = "choose one mode: --constant, --motion, --sequence or --replay (see --help)";
        return false;
    }
    if (modes > 1) {
        error = "choose only one of --constant, --motion, --sequence and --replay";
        return false;
    }
    if (options.waitClient && options.mode != Mode::Replay) {
        error = "--wait-client goes with --replay";
        return false;
    }
    return true;
}

ReportSettings ReportSettingsOf(const Options &options) {
    ReportSettings settings;
    settings.mode = options.mode;
    settings.rate = options.rate;
    settings.values = options.constant;
    settings.replayPath = options.replayPath;
    if (options.mode == Mode::Replay && options.replay.timed && !options.rateGiven)
        settings.recordedTimes = options.replay;
    return settings;
}

std::string UsageText() {
    return R"(Usage: halvic-server [options] MODE
Publishes one VRPN analog device, as a stock VRPN server does, for tests,
demos and anyone without the real device.

Modes (exactly one):
  --constant v0,v1,...  the same values in every report (1 to 128 channels;
                        -0, inf, -inf, 0x1p-1074, nan, -nan, nan(0x123)
                        (a quiet NaN with that payload), snan(0x123))
  --motion              seven channels: 0 a button state (0..3) that changes
                        now and then, 1-3 sweeping angles in degrees, 4-6 the
                        change of those angles since the previous report
  --sequence            seven channels: channel 0 counts 1, 2, 3, ... one per
                        report, channel k holds that count plus k/8
  --replay FILE.csv     one report per row of comma-separated values (blank
                        lines and lines starting with # are skipped); rows
                        play in order, one per report, and start over after
                        the last row. A first row without numbers is a
                        header, and must be a recording's, as
                        halvic-monitor --csv writes it:
                        time[,wall_clock],channel_0,channel_1,... (or
                        channel_0,... alone). With "time" each row starts
                        with its time in seconds (then the wall-clock time,
                        which is skipped) and the rows play at the
                        recorded pace unless --rate is given. The file is
                        checked once at start and then streamed, so its size
                        does not matter; it must be a regular file (not a
                        pipe or FIFO).

Options:
  --name NAME           device name (default iOS0)
  --port P              TCP and UDP port (default 3883; 0 picks a free one)
  --bind ADDRESS        address to listen on (default 127.0.0.1; 0.0.0.0 for
                        every IPv4 interface, :: for every IPv6 one)
  --rate R              reports per second (default 1000)
  --wait-client         with --replay: start each pass over the file only
                        once a client is connected
  --tcp-only            send every report over TCP, also to clients that
                        asked for a call-back and described a UDP port
  --count N             stop after N reports
  --seconds S           stop after S seconds
  --help                this text
  --version             the release number

Clients connect directly over TCP (Device@tcp://host:port) or with the stock
connect request over UDP (Device@host:port). A connect request is followed
only back to the address it came from, only when it names that address in
numbers (names are never looked up), only to a port of 1024 or above and
never to this server's own port, one call-back per target at a time. A
called-back peer must show itself a client within 3 s (it pings); one that
stays silent or sends reports of its own (another server) is dropped and
not called back for 60 s (600 s for a server). Call-backs have a share of
64 of the 255 client slots, so clients connecting over TCP always find
room; each target gets a few call-backs and each host a few that fail. On
a called-back connection the server offers VRPN's UDP channel as a stock
server does: a client that describes a UDP port on its own address (stock
clients do) gets its reports as UDP datagrams there, while descriptions
and pongs stay on TCP; connections made to the TCP port stay TCP-only.
Log-file requests from clients are ignored.

A client that reads too slowly gets the newest values, not a backlog: once
32 KiB wait for it, its queued reports are dropped for the newest one (the
count goes to standard error). A client that takes nothing for 30 s is
dropped.

Once listening, one line goes to standard output:
  halvic-server: serving NAME on ADDRESS:PORT
Diagnostics go to standard error. SIGINT or SIGTERM ends the server (exit 0).
Exit status: 0 done, 1 cannot listen, the replay file failed part-way or
standard output could not be written, 2 bad command line.
)";
}

}  // namespace halvic::server
