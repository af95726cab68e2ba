// Readers on several threads while reports stream in, and first calls that
// race to create the library's state.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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

TEST(ConcurrencyTest, ReadersSeeOnlyWholePublishedValuesInOrder) {
    HalvicLibrary library;
    ASSERT_TRUE(library.loaded()) << library.loadError();
    AnalogTestServer server;
    library.setup(server.address());
    library.start();
    ASSERT_TRUE(server.waitForClients(1, 5s));

    std::atomic<int> sent{0};  // no report after this one can have been applied yet
    std::atomic<bool> done{false};
    constexpr int kReaders = 4;
    std::vector<std::string> faults(kReaders);
    std::vector<long long> changes(kReaders, 0);

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            int last[7] = {0, 0, 0, 0, 0, 0, 0};
            while (!done.load() && faults[r].empty()) {
                // The bound is taken after the copy: whatever the copy holds
                // was sent before that moment.
                const DeviceReading d = library.read();
                const int bound = sent.load();
                const double fields[7] = {static_cast<double>(d.buttons), d.yaw, d.pitch,
                                          d.roll,   d.deltaX, d.deltaY, d.deltaZ};
                for (int k = 0; k < 7; ++k) {
                    // Before the first report a field still holds its zero.
                    const int n = fields[k] == 0.0 ? 0 : ReportOf(fields[k], k, bound);
                    if (n < 0 || n < last[k]) {
                        faults[r] = "field " + std::to_string(k) + " read " +
                                    std::to_string(fields[k]) + " after report " +
                                    std::to_string(last[k]) + " (" +
                                    std::to_string(bound) + " sent)";
                        break;
                    }
                    if (n != last[k]) ++changes[r];
                    last[k] = n;
                }
            }
        });
    }

    // About one second of reports at 10 kHz; a slow host (an emulator, a
    // sanitizer) sends fewer rather than taking longer.
    const auto begin = std::chrono::steady_clock::now();
    int n = 0;
    while (n < 10000 && std::chrono::steady_clock::now() - begin < 1200ms) {
        ++n;
        sent.store(n);
        server.sendReport(NumberedReport(n));
        const auto due = begin + std::chrono::microseconds(100) * n;
        while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
    }
    const bool lastArrived = WaitForReading(library, ExactReading(NumberedReport(n)), 5s);
    done.store(true);
    for (auto &t : readers) t.join();
    library.stop();

    EXPECT_TRUE(lastArrived) << "holds " << Describe(library.read());
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(faults[r], "") << "reader " << r;
        EXPECT_GT(changes[r], 7) << "reader " << r << " saw the values move too rarely";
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
    EXPECT_EQ(capture.finish(), kCreatedLine);
    ASSERT_TRUE(server.waitForClients(1, 5s));
    const std::vector<double> report{1, 2, 3, 4, 5, 6, 7};
    server.sendReport(report);
    EXPECT_TRUE(WaitForReading(library, ExactReading(report, {6, 5, 4, 3, 2, 1, 0}), 3s));
    library.stop();
}

}  // namespace
}  // namespace halvic::testing
