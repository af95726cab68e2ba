// The readout line's text and number forms, and the readout loop's contract
// with its stop flag and its output stream.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "readout.h"

namespace halvic::console {
namespace {

// As the platform's C formatting writes a value in general notation with six
// digits, the form the standard stream defers to for what the table below
// cannot spell out portably (infinities and not-a-number).
std::string PlatformGeneral(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

struct FloatCase {
    const char *name;
    float value;
    std::string text;
};

void PrintTo(const FloatCase &c, std::ostream *out) {
    *out << c.name;
}

class ReadoutFloatFormTest : public ::testing::TestWithParam<FloatCase> {};

// The value goes through every float place of the line, so a field printed
// from the wrong member or with stray formatting shows too.
TEST_P(ReadoutFloatFormTest, EveryFloatPlaceUsesTheDefaultForm) {
    const FloatCase &c = GetParam();
    const DeviceReading reading{0, c.value, c.value, c.value, c.value, c.value, c.value};
    const std::string &t = c.text;
    EXPECT_EQ(FormatReadingLine(reading), "Buttons: 0 Angles (yaw, pitch, roll): " + t + ", " +
                                              t + ", " + t + " Deltas (X, Y, Z): " + t +
                                              ", " + t + ", " + t);
}

INSTANTIATE_TEST_SUITE_P(
    NumberForms, ReadoutFloatFormTest,
    ::testing::Values(
        FloatCase{"Zero", 0.0f, "0"},
        FloatCase{"NegativeZero", -0.0f, "-0"},
        FloatCase{"Integral", 180.0f, "180"},
        FloatCase{"Half", 12.5f, "12.5"},
        FloatCase{"NegativeQuarter", -0.25f, "-0.25"},
        FloatCase{"NearestToOneTenth", 0.1f, "0.1"},
        FloatCase{"NearestToOneTenThousandth", 0.0001f, "0.0001"},
        FloatCase{"NearestToOneHundredThousandthGoesScientific", 1e-05f, "1e-05"},
        FloatCase{"NearestToPiRoundsToSixDigits", 3.14159265358979f, "3.14159"},
        FloatCase{"SixDigitsStayFixed", 123456.0f, "123456"},
        FloatCase{"RoundingIntoASeventhDigitGoesScientific", 999999.5f, "1e+06"},
        FloatCase{"Millions", -2500000.0f, "-2.5e+06"},
        FloatCase{"LargestFloat", std::numeric_limits<float>::max(), "3.40282e+38"},
        FloatCase{"SmallestNormalFloat", std::numeric_limits<float>::min(), "1.17549e-38"},
        FloatCase{"Infinity", std::numeric_limits<float>::infinity(),
                  PlatformGeneral(std::numeric_limits<double>::infinity())},
        FloatCase{"NegativeInfinity", -std::numeric_limits<float>::infinity(),
                  PlatformGeneral(-std::numeric_limits<double>::infinity())},
        FloatCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(),
                  PlatformGeneral(static_cast<double>(std::numeric_limits<float>::quiet_NaN()))}),
    [](const ::testing::TestParamInfo<FloatCase> &info) { return info.param.name; });

struct ButtonsCase {
    const char *name;
    std::int32_t buttons;
    const char *text;
};

void PrintTo(const ButtonsCase &c, std::ostream *out) {
    *out << c.name;
}

class ReadoutButtonsFormTest : public ::testing::TestWithParam<ButtonsCase> {};

TEST_P(ReadoutButtonsFormTest, ButtonsArePlainDecimal) {
    const ButtonsCase &c = GetParam();
    const DeviceReading reading{c.buttons, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(FormatReadingLine(reading), std::string("Buttons: ") + c.text +
                                              " Angles (yaw, pitch, roll): 0, 0, 0"
                                              " Deltas (X, Y, Z): 0, 0, 0");
}

INSTANTIATE_TEST_SUITE_P(
    NumberForms, ReadoutButtonsFormTest,
    ::testing::Values(ButtonsCase{"Three", 3, "3"}, ButtonsCase{"Negative", -7, "-7"},
                      ButtonsCase{"NoGroupingOfMillions", 1234567, "1234567"},
                      ButtonsCase{"Lowest", std::numeric_limits<std::int32_t>::min(),
                                  "-2147483648"},
                      ButtonsCase{"Highest", std::numeric_limits<std::int32_t>::max(),
                                  "2147483647"}),
    [](const ::testing::TestParamInfo<ButtonsCase> &info) { return info.param.name; });

TEST(ReadoutLineTest, FieldsComeInTheRecordsOrder) {
    const DeviceReading reading{3, 12.5f, -0.25f, 180.0f, 0.0001f, 0.1f, 3.14159265358979f};
    EXPECT_EQ(FormatReadingLine(reading),
              "Buttons: 3 Angles (yaw, pitch, roll): 12.5, -0.25, 180 "
              "Deltas (X, Y, Z): 0.0001, 0.1, 3.14159");
}

// A read function with a counter; the loop below sets the stop flag from it,
// so that the number of passes is exact without any timing.
std::atomic<bool> testStop{false};
int readsLeft = 0;
int readCalls = 0;

void CountingRead(DeviceReading *reading) {
    ++readCalls;
    *reading = DeviceReading{readCalls, 1.5f, 0, 0, 0, 0, -1};
    if (--readsLeft == 0) testStop.store(true);
}

// Counts flushes, so that "one flush per line" is seen, not assumed.
class FlushCountingBuffer : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(ReadoutLoopTest, StopAlreadySetYieldsNoReadAndNoLine) {
    testStop.store(true);
    readCalls = 0;
    readsLeft = -1;
    FlushCountingBuffer buffer;
    std::ostream out(&buffer);
    RunReadout(&CountingRead, testStop, out);
    EXPECT_EQ(readCalls, 0);
    EXPECT_EQ(buffer.str(), "");
}

TEST(ReadoutLoopTest, WritesAndFlushesOneLinePerReadUntilStopped) {
    testStop.store(false);
    readCalls = 0;
    readsLeft = 3;  // the third read sets the flag; its line is still written
    FlushCountingBuffer buffer;
    std::ostream out(&buffer);
    RunReadout(&CountingRead, testStop, out);
    EXPECT_EQ(readCalls, 3);
    EXPECT_EQ(buffer.flushes, 3);
    EXPECT_EQ(buffer.str(),
              "Buttons: 1 Angles (yaw, pitch, roll): 1.5, 0, 0 Deltas (X, Y, Z): 0, 0, -1\n"
              "Buttons: 2 Angles (yaw, pitch, roll): 1.5, 0, 0 Deltas (X, Y, Z): 0, 0, -1\n"
              "Buttons: 3 Angles (yaw, pitch, roll): 1.5, 0, 0 Deltas (X, Y, Z): 0, 0, -1\n");
}

// A stream that takes nothing, as standard output on a full disk.
struct RefusingBuffer : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char *, std::streamsize) override { return 0; }
};

TEST(ReadoutLoopTest, EndsAtOnceWhenTheStreamFails) {
    testStop.store(false);
    readCalls = 0;
    readsLeft = 1000;  // a bound, should it go on
    RefusingBuffer buffer;
    std::ostream out(&buffer);
    EXPECT_FALSE(RunReadout(&CountingRead, testStop, out));
    EXPECT_EQ(readCalls, 1);
}

TEST(ReadoutLoopTest, ThreadProcedureHonoursTheProcessWideFlagAndEndsWithZero) {
    readoutStop.store(true);
    readCalls = 0;
    readsLeft = -1;
    EXPECT_EQ(ReadoutLoop(reinterpret_cast<void *>(&CountingRead)), 0u);
    EXPECT_EQ(readCalls, 0);
    readoutStop.store(false);
}

}  // namespace
}  // namespace halvic::console
