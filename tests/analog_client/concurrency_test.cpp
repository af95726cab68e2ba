// Readers on several threads while reports stream in, first calls that race
// to create the library's state, and starts and stops from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analog_test_server.h"
#include "halvic_library.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

// Report n carries n * 8 + k on channel k, so every field on its own names
// the report it came from.
constexpr int kStride = 8;

std::vector<double> NumberedReport(int n) {
    std::vector<double> channels(7);
    for (int k = 0; k < 7; ++k) channels[static_cast<std::size_t>(k)] = n * kStride + k;
    return channels;
}

// The report number a field value names, or -1 when no sent report has it.
int ReportOf(double value, int channel, int sent) {
    if (!std::isfinite(value) || value != std::floor(value)) return -1;
    const long long raw = static_cast<long long>(value) - channel;
    if (raw < 0 || raw % kStride != 0) return -1;
    const long long n = raw / kStride;
    return n <= sent ? static_cast<int>(n) : -1;
}

// Readers on threads of their own while reports stream in from the server.
// Each reader applies the test's check to every reading it takes, until the
// check finds a fault or the stream is over.
class ReadersWhileReportsStream : public ::testing::Test {
protected:
    // What a reader checks of one reading: empty when it is good, else the
    // fault. Each reader has its own, so it may keep state.
    using Check = std::function<std::string(const DeviceReading &)>;

    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.loadError();
        library.setup(server.address());
        library.start();
        ASSERT_TRUE(server.waitForClients(1, 5s));
    }

    // Starts `readers` readers, each with the check `checkFor(r)` gives, runs
    // `stream` (which sends the reports and returns the last one), waits for
    // that one to be read, then ends the readers and the run. Fills
    // `faults` and `reads`, one entry per reader; false when the last report
    // never arrived.
    bool Run(int readers, const std::function<Check(int)> &checkFor,
             const std::function<std::vector<double>()> &stream) {
        std::atomic<bool> done{false};
        faults.assign(static_cast<std::size_t>(readers), "");
        reads.assign(static_cast<std::size_t>(readers), 0);
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r) {
            threads.emplace_back([&, r, check = checkFor(r)] {
                std::string &fault = faults[static_cast<std::size_t>(r)];
                while (!done.load(std::memory_order_relaxed) && fault.empty()) {
                    fault = check(library.read());
                    ++reads[static_cast<std::size_t>(r)];
                }
            });
        }
        const std::vector<double> last = stream();
        const bool lastArrived = WaitForReading(library, ExactReading(last), 5s);
        done.store(true);
        for (auto &t : threads) t.join();
        library.stop();
        return lastArrived;
    }

    HalvicLibrary library;
    AnalogTestServer server;
    std::vector<std::string> faults;
    std::vector<long long> reads;
};

TEST_F(ReadersWhileReportsStream, ReadersSeeOnlyWholePublishedValuesInOrder) {
    std::atomic<int> sent{0};  // no report after this one can have been applied yet
    constexpr int kReaders = 4;
    std::vector<long long> changes(kReaders, 0);
    const auto inOrder = [&](int r) -> Check {
        return [&, r, last = std::vector<int>(7, 0)](const DeviceReading &d) mutable -> std::string {
            // The bound is taken after the copy: whatever the copy holds
            // was sent before that moment.
            const int bound = sent.load();
            const double fields[7] = {static_cast<double>(d.buttons), d.yaw, d.pitch,
                                      d.roll,   d.deltaX, d.deltaY, d.deltaZ};
            for (int k = 0; k < 7; ++k) {
                // Before the first report a field still holds its zero.
                const int n = fields[k] == 0.0 ? 0 : ReportOf(fields[k], k, bound);
                int &seen = last[static_cast<std::size_t>(k)];
                if (n < 0 || n < seen) {
                    return "field " + std::to_string(k) + " read " + std::to_string(fields[k]) +
                           " after report " + std::to_string(seen) + " (" +
                           std::to_string(bound) + " sent)";
                }
                if (n != seen) ++changes[static_cast<std::size_t>(r)];
                seen = n;
            }
            return "";
        };
    };
    // About one second of reports at 10 kHz; a slow host (an emulator, a
    // sanitizer) sends fewer rather than taking longer.
    const auto steadyStream = [&] {
        const auto begin = std::chrono::steady_clock::now();
        int n = 0;
        while (n < 10000 && std::chrono::steady_clock::now() - begin < 1200ms) {
            ++n;
            sent.store(n);
            server.sendReport(NumberedReport(n));
            const auto due = begin + std::chrono::microseconds(100) * n;
            while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
        }
        return NumberedReport(n);
    };
    const bool lastArrived = Run(kReaders, inOrder, steadyStream);

    EXPECT_TRUE(lastArrived) << "holds " << Describe(library.read());
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(faults[r], "") << "reader " << r;
        EXPECT_GT(changes[r], 7) << "reader " << r << " saw the values move too rarely";
    }
}

TEST_F(ReadersWhileReportsStream, EveryReadHoldsAllSevenValuesOfOneReport) {
    // Report n carries n on all seven channels: a reading whose fields
    // differ was put together from two reports.
    constexpr int kReaders = 3;
    const auto oneReport = [](int) -> Check {
        return [](const DeviceReading &d) -> std::string {
            const float b = static_cast<float>(d.buttons);
            if (d.yaw != b || d.pitch != b || d.roll != b || d.deltaX != b || d.deltaY != b ||
                d.deltaZ != b) {
                return "mixed reading " + Describe(d);
            }
            return "";
        };
    };
    // Bursts of ten reports back to back, one burst a millisecond, so that
    // the handler applies several in a row within one pass; about a second
    // of them, fewer on a slow host.
    const auto bursts = [&] {
        const auto begin = std::chrono::steady_clock::now();
        int n = 0;
        for (int burst = 0; burst < 1000 && std::chrono::steady_clock::now() - begin < 1500ms;
             ++burst) {
            for (int k = 0; k < 10; ++k) {
                ++n;
                server.sendReport(std::vector<double>(7, n));
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::vector<double>(7, n);
    };
    const bool lastArrived = Run(kReaders, oneReport, bursts);

    EXPECT_TRUE(lastArrived) << "holds " << Describe(library.read());
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(faults[r], "") << "reader " << r << " after " << reads[r] << " reads";
    }
}

TEST(ConcurrencyTest, CoincidingFirstCallsShareOneState) {
    HalvicLibrary library;
    ASSERT_TRUE(library.loaded()) << library.loadError();
    AnalogTestServer server;
    const std::string address = server.address();

    // Several threads make their first calls at once; one of them sets the
    // address. A second state would leave it unseen by the start below.
    constexpr int kThreads = 8;
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            arrived.fetch_add(1);
            while (arrived.load() < kThreads) {
            }
            if (t == 0) {
                library.setup(address, {6, 5, 4, 3, 2, 1, 0});
            } else {
                library.read();
            }
        });
    }
    for (auto &t : threads) t.join();

    StdoutCapture capture;
    library.start();
    EXPECT_EQ(capture.finish(), kStartLine);
    ASSERT_TRUE(server.waitForClients(1, 5s));
    const std::vector<double> report{1, 2, 3, 4, 5, 6, 7};
    server.sendReport(report);
    EXPECT_TRUE(WaitForReading(library, ExactReading(report, {6, 5, 4, 3, 2, 1, 0}), 3s));
    library.stop();
}

TEST(ConcurrencyTest, StartsReleasedTogetherMakeOneRun) {
    HalvicLibrary library;
    ASSERT_TRUE(library.loaded()) << library.loadError();
    AnalogTestServer server;
    library.setup(server.address());
    std::thread([] {}).join();
    const std::size_t threadsBefore = SettledThreadCount();

    constexpr int kThreads = 8;
    std::string printed;
    {
        StdoutCapture capture;
        std::atomic<int> arrived{0};
        std::vector<std::thread> starters;
        for (int t = 0; t < kThreads; ++t) {
            starters.emplace_back([&] {
                arrived.fetch_add(1);
                while (arrived.load() < kThreads) std::this_thread::yield();
                library.start();
            });
        }
        for (auto &t : starters) t.join();
        printed = capture.finish();
    }
    EXPECT_EQ(printed, kStartLine);
    EXPECT_TRUE(server.waitForClients(1, 5s));
    EXPECT_FALSE(server.waitForClients(2, 300ms)) << "a second run connected";
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_EQ(CountThreads(), threadsBefore + 1);
    library.stop();
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 5s));
}

// Ends the whole test program if it is still alive after `limit`: a call
// that never returns cannot be failed any other way, and waiting for the
// test runner's time-out would hide which test hung.
class HangWatchdog {
public:
    HangWatchdog(std::chrono::seconds limit, const char *what)
        : thread_([this, limit, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s did not end within %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~HangWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

TEST(ConcurrencyTest, StartsAndStopsFromSeveralThreadsTakeTurnsAndLeaveNoRunBehind) {
    HalvicLibrary library;
    ASSERT_TRUE(library.loaded()) << library.loadError();
    AnalogTestServer server;
    library.setup(server.address());
    std::thread([] {}).join();  // runtime helper threads, if any, start now
    const std::size_t threadsBefore = SettledThreadCount();

    // Two threads that begin with a start and two with a stop, each
    // alternating; random pauses vary the interleaving from round to round
    // (the seed is printed on failure). After a start the pause is long
    // enough for most runs to connect, so that a stop has a connection to
    // close; after a stop it is short.
    const unsigned seed = std::random_device{}();
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 12;
    std::string printed;
    {
        HangWatchdog watchdog(60s, "concurrent starts and stops");
        StdoutCapture capture;
        std::atomic<int> arrived{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([&, t] {
                std::minstd_rand random(seed + static_cast<unsigned>(t));
                arrived.fetch_add(1);
                while (arrived.load() < kThreads) std::this_thread::yield();
                for (int i = 0; i < kCallsEach; ++i) {
                    if ((i + t / 2) % 2 == 0) {
                        library.start();
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
                    } else {
                        library.stop();
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
                    }
                }
            });
        }
        for (auto &c : callers) c.join();
        library.stop();
        printed = capture.finish();
    }

    // One stop ends whatever run the calls left: no polling thread and no
    // connection outlive it.
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 5s))
        << CountThreads() << " threads, " << threadsBefore << " before; seed " << seed;
    EXPECT_TRUE(server.waitForNoClients(5s)) << server.clientCount() << " still connected";

    // Each start that began a run printed its line whole, never two at once.
    int created = 0;
    for (const std::string &line : Lines(printed)) {
        EXPECT_EQ(line + "\n", kStartLine) << "seed " << seed;
        ++created;
    }
    // Every run makes one connection at most (nothing drops it), and many
    // runs had time to make theirs.
    const std::size_t connections = server.connectionsAccepted();
    EXPECT_LE(connections, static_cast<std::size_t>(created)) << "seed " << seed;
    EXPECT_GE(connections, 1u) << "no run connected, so no stop had a connection to close; seed "
                               << seed;

    // And the library still works as usual afterwards.
    library.start();
    ASSERT_TRUE(server.waitForClients(1, 5s));
    const std::vector<double> report{4, 3, 2, 1, 0, -1, -2};
    server.sendReport(report);
    EXPECT_TRUE(WaitForReading(library, ExactReading(report), 3s));
    library.stop();
}

}  // namespace
}  // namespace halvic::testing
