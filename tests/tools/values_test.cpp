// The values halvic-server sends: value lists and NaN spellings, bit for bit.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nan_text.h"
#include "server_core_helpers.h"
#include "reports/values.h"

namespace halvic::server {

namespace {

using test::Bits;

TEST(ValueList, KeepsEveryValueExactly) {
    std::vector<double> values;
    std::string error;
    ASSERT_TRUE(ParseValueList(" -0, 4.9406564584124654e-324 ,inf,-inf,nan,0x1.8p1,1e308,-1e-310",
                               values, error))
        << error;
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(Bits(values[0]), Bits(-0.0));
    EXPECT_EQ(Bits(values[1]), 1u);  // the smallest subnormal
    EXPECT_EQ(values[2], INFINITY);
    EXPECT_EQ(values[3], -INFINITY);
    EXPECT_TRUE(std::isnan(values[4]));
    EXPECT_EQ(values[5], 3.0);
    EXPECT_EQ(values[6], 1e308);
    EXPECT_EQ(values[7], -1e-310);
}

TEST(ValueList, RefusesBadLists) {
    const std::vector<std::string> bad = {"", "1,,2", "1,", ",1", "1;2", "abc", "1e999", "-1e999",
                                          "1 2", std::string(129 * 2 - 1, ',')};
    for (const auto &text : bad) {
        std::vector<double> values;
        std::string error;
        EXPECT_FALSE(ParseValueList(text, values, error)) << "'" << text << "'";
        EXPECT_FALSE(error.empty());
    }
    std::string many = "0";
    for (int i = 1; i < 128; ++i) many += ",0";
    std::vector<double> values;
    std::string error;
    EXPECT_TRUE(ParseValueList(many, values, error)) << error;
    EXPECT_FALSE(ParseValueList(many + ",0", values, error));
}

// NaNs are spelled and read by our own code, alike on every system: the
// quiet bit stays set for nan(...) (as glibc reads it; MinGW's strtod drops
// it), a signalling NaN has its own spelling, and what the monitor writes
// reads back to the same bits.
TEST(NanText, SpellingsReadToTheirBitsAndBack) {
    const struct {
        const char *text;
        std::uint64_t bits;
        const char *written;  // what AppendNan writes for those bits
    } cases[] = {
        {"nan", 0x7ff8000000000000u, "nan"},
        {"-nan", 0xfff8000000000000u, "-nan"},
        {"+NaN", 0x7ff8000000000000u, "nan"},
        {"nan()", 0x7ff8000000000000u, "nan"},
        {"nan(0)", 0x7ff8000000000000u, "nan"},
        {"nan(0x123)", 0x7ff8000000000123u, "nan(0x123)"},
        {"NAN(0X123)", 0x7ff8000000000123u, "nan(0x123)"},
        {"-nan(0x6789a)", 0xfff800000006789au, "-nan(0x6789a)"},
        {"nan(291)", 0x7ff8000000000123u, "nan(0x123)"},
        {"nan(0x7ffffffffffff)", 0x7fffffffffffffffu, "nan(0x7ffffffffffff)"},
        {"snan(0x1)", 0x7ff0000000000001u, "snan(0x1)"},
        {"-snan(0x4000000000000)", 0xfff4000000000000u, "-snan(0x4000000000000)"},
        {"sNaN(0x7ffffffffffff)", 0x7ff7ffffffffffffu, "snan(0x7ffffffffffff)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        double value = 0;
        std::string error;
        ASSERT_EQ(tools::ParseNan(c.text, value, error), tools::NanText::Read) << error;
        EXPECT_EQ(Bits(value), c.bits);
        std::string written;
        tools::AppendNan(written, value);
        EXPECT_EQ(written, c.written);
        // The value reader takes the same path, inside a list too.
        std::vector<double> values;
        ASSERT_TRUE(ParseValueList(std::string("1, ") + c.text + " ,2", values, error)) << error;
        EXPECT_EQ(Bits(values.at(1)), c.bits);
    }
}

TEST(NanText, RefusesWhatIsNoNan) {
    for (const char *text : {"nan(", "nan)", "nan(0x)", "nan(0x8000000000000)", "nan(12a)",
                             "nan(-1)", "nanx", "snan", "snan()", "snan(0)", "nan(0x1)x",
                             "nan (1)"}) {
        SCOPED_TRACE(text);
        double value = 0;
        std::string error;
        EXPECT_EQ(tools::ParseNan(text, value, error), tools::NanText::Bad);
        EXPECT_NE(error.find(text), std::string::npos) << error;
        std::vector<double> values;
        EXPECT_FALSE(ParseValueList(text, values, error));
    }
    double value = 0;
    std::string error;
    for (const char *text : {"inf", "1", "-0", "n", "", "in"})
        EXPECT_EQ(tools::ParseNan(text, value, error), tools::NanText::NotNan) << text;
}

}  // namespace
}  // namespace halvic::server
