// halvic-server's options and the number options both tools share.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "number_options.h"
#include "options.h"
#include "report_source.h"

namespace halvic::server {

namespace {

TEST(ServerOptions, DefaultsAndValues) {
    const char *argv[] = {"halvic-server", "--sequence"};
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(2, argv, options, error)) << error;
    EXPECT_EQ(options.name, "iOS0");
    EXPECT_EQ(options.port, 3883);
    EXPECT_EQ(options.bind, "127.0.0.1");
    EXPECT_EQ(options.rate, 1000);
    EXPECT_FALSE(options.count);
    EXPECT_FALSE(options.seconds);
    EXPECT_EQ(options.mode, Mode::Sequence);

    const char *full[] = {"halvic-server", "--name", "Analog0", "--port", "0",
                          "--bind", "::1", "--rate", "250.5", "--count", "7",
                          "--seconds", "1.5", "--constant", "1,2"};
    ASSERT_TRUE(ParseOptions(15, full, options, error)) << error;
    EXPECT_EQ(options.name, "Analog0");
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.bind, "::1");
    EXPECT_EQ(options.rate, 250.5);
    EXPECT_EQ(*options.count, 7u);
    EXPECT_EQ(*options.seconds, 1.5);
    EXPECT_EQ(options.constant, (std::vector<double>{1, 2}));
}

// --count and --seconds, read by the same code in both tools: the edges a
// loose reading (strtoull's sign and blanks, strtod's nan) would let by.
TEST(ToolNumberOptions, CountAndSecondsTakeOnlyWhatTheySay) {
    const struct {
        const char *value;
        std::optional<std::uint64_t> count;  // empty: refused
    } counts[] = {
        {"1", 1u}, {"007", 7u}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", {}}, {"0", {}}, {"+1", {}}, {" 1", {}}, {"-1", {}},
        {"1.5", {}}, {"", {}}, {"123456789012345678901", {}},
    };
    for (const auto &c : counts) {
        SCOPED_TRACE(c.value);
        std::optional<std::uint64_t> count;
        std::string error;
        EXPECT_EQ(tools::ParseCountOption(c.value, count, error), c.count.has_value());
        EXPECT_EQ(count, c.count);
        if (!c.count) {
            EXPECT_EQ(error, "--count must be a whole number above 0, got '" +
                                 std::string(c.value) + "'");
        }
    }
    const struct {
        const char *value;
        std::optional<double> seconds;
    } seconds[] = {
        {"1.5", 1.5}, {"1e9", 1e9}, {"0x1p-3", 0.125}, {"1e10", {}}, {"0", {}}, {"-2", {}},
        {"nan", {}}, {"inf", {}}, {"1s", {}}, {"", {}},
    };
    for (const auto &c : seconds) {
        SCOPED_TRACE(c.value);
        std::optional<double> got;
        std::string error;
        EXPECT_EQ(tools::ParseSecondsOption(c.value, got, error), c.seconds.has_value());
        EXPECT_EQ(got, c.seconds);
        if (!c.seconds) {
            EXPECT_EQ(error, "--seconds must be a number above 0, got '" + std::string(c.value) +
                                 "'");
        }
    }
}

}  // namespace
}  // namespace halvic::server
