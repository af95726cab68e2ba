// How one analog report becomes the seven latest values: which reports are
// applied, which are ignored whole, and how each channel is converted.
// Driven end to end: our analog server -> the library's VRPN layer ->
// OnAnalogChange -> Halvic_ReadDevice.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

struct HandlerCase {
    const char *name;
    ChannelMap map;
    std::vector<double> channels;           // the report; its count is their number
    std::optional<DeviceReading> expected;  // nullopt: the report must be ignored
};

void PrintTo(const HandlerCase &c, std::ostream *out) { *out << c.name; }

DeviceReading Reading(std::int32_t buttons, float yaw, float pitch, float roll, float deltaX,
                      float deltaY, float deltaZ) {
    return DeviceReading{buttons, yaw, pitch, roll, deltaX, deltaY, deltaZ};
}

std::vector<double> Channels(std::size_t count, double first) {
    std::vector<double> channels(count);
    for (std::size_t i = 0; i < count; ++i) channels[i] = first + static_cast<double>(i);
    return channels;
}

// Buttons from channel 0, then six ordinary floats.
HandlerCase Truncation(const char *name, double value, std::int32_t expected) {
    return {name, {}, {value, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5},
            Reading(expected, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f)};
}

const HandlerCase kCases[] = {
    // Which reports are applied.
    {"SevenChannelsFitMapZeroToSix", {}, Channels(7, 10), Reading(10, 11, 12, 13, 14, 15, 16)},
    {"SixChannelsMissDeltaZ", {}, Channels(6, 20), std::nullopt},
    {"NoChannels", {}, {}, std::nullopt},
    {"IndexEqualToCount", {9, 0, 1, 2, 3, 4, 5}, Channels(9, 30), std::nullopt},
    {"IndexOneBelowCount", {8, 0, 1, 2, 3, 4, 5}, Channels(9, 30),
     Reading(38, 30, 31, 32, 33, 34, 35)},
    {"NegativeIndex", {0, -1, 2, 3, 4, 5, 6}, Channels(128, 40), std::nullopt},
    {"LastChannelOfFullReport", {0, 1, 2, 3, 4, 5, 127}, Channels(128, 40),
     Reading(40, 41, 42, 43, 44, 45, 167)},
    {"Index128", {0, 1, 2, 3, 4, 5, 128}, Channels(128, 40), std::nullopt},
    {"Index1000", {0, 1, 2, 1000, 4, 5, 6}, Channels(128, 40), std::nullopt},
    // Buttons: truncation toward zero, saturating outside 32 bits.
    Truncation("Truncate2_9", 2.9, 2),
    Truncation("Truncate2_0", 2.0, 2),
    Truncation("TruncateHalf", 0.5, 0),
    Truncation("TruncateMinusHalf", -0.5, 0),
    Truncation("TruncateMinus1_7", -1.7, -1),
    Truncation("TruncateLargestInRange", 2147483647.9, kIntMax),
    Truncation("TruncateSmallestInRange", -2147483648.9, kIntMin),
    Truncation("Saturate2Pow31", 2147483648.0, kIntMax),
    Truncation("SaturateBelowMin", -2147483649.0, kIntMin),
    Truncation("Saturate1e12", 1e12, kIntMax),
    Truncation("SaturateMinus1e12", -1e12, kIntMin),
    Truncation("SaturatePlusInfinity", kInf, kIntMax),
    Truncation("SaturateMinusInfinity", -kInf, kIntMin),
    Truncation("NaNGivesZero", kNaN, 0),
    // Floats: nearest 32-bit value, ties to even, overflow to infinity.
    {"NearestFloat",
     {},
     {7, 16777217.0, 16777219.0, 1e39, -1e39, kNaN, 0.1},
     Reading(7, 16777216.0f, 16777220.0f, std::numeric_limits<float>::infinity(),
             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
             0.1f)},
    // One channel feeding all seven, each by its own rule.
    {"AllSevenFromOneChannel", {3, 3, 3, 3, 3, 3, 3}, {9, 9, 9, -2.5},
     Reading(-2, -2.5f, -2.5f, -2.5f, -2.5f, -2.5f, -2.5f)},
};

bool MapFitsFullReport(const ChannelMap &m) {
    for (std::int32_t i : {m.buttons, m.yaw, m.pitch, m.roll, m.deltaX, m.deltaY, m.deltaZ}) {
        if (i < 0 || i >= 128) return false;
    }
    return true;
}

class ReportHandlerTest : public ::testing::TestWithParam<HandlerCase> {
protected:
    void SetUp() override { ASSERT_TRUE(library_.loaded()) << library_.loadError(); }

    // Reads continuously for `duration`; every read must equal `held`.
    void ExpectHeldFor(const DeviceReading &held, std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            const DeviceReading now = library_.read();
            ASSERT_TRUE(SameReading(now, held))
                << "changed to " << Describe(now) << ", was " << Describe(held);
            std::this_thread::yield();
        }
    }

    HalvicLibrary library_;
    AnalogTestServer server_;
};

TEST_P(ReportHandlerTest, AppliesOrIgnoresTheReportWhole) {
    const HandlerCase &c = GetParam();
    library_.setup(server_.address(), c.map);
    library_.start();
    ASSERT_TRUE(server_.waitForClients(1, 5s));

    if (c.expected) {
        server_.sendReport(c.channels);
        EXPECT_TRUE(WaitForReading(library_, *c.expected, 3s))
            << "holds " << Describe(library_.read()) << ", expected " << Describe(*c.expected);
        return;
    }

    // Ignored: start from values that the report would visibly overwrite.
    const bool fits = MapFitsFullReport(c.map);
    const std::vector<double> before = Channels(128, 500);
    if (fits) {
        server_.sendReport(before);
        ASSERT_TRUE(WaitForReading(library_, ExactReading(before, c.map), 3s));
    }
    const DeviceReading held = library_.read();

    server_.sendReport(c.channels);
    // Reports are applied in stream order within a few 1 ms passes; a
    // written value would show during this watch.
    ExpectHeldFor(held, 50ms);

    if (fits) {
        // The report after it is applied, so the ignored one was taken in.
        const std::vector<double> after = Channels(128, 700);
        server_.sendReport(after);
        EXPECT_TRUE(WaitForReading(library_, ExactReading(after, c.map), 3s));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportHandlerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandlerCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace halvic::testing
