// Registration rules of the change handlers and what each handler sees.
#include "change_handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace halvic::vrpn {
namespace {

struct Call {
    int who;
    vrpn_ANALOGCB info;
};
std::vector<Call> g_calls;

// Distinct handlers; the user pointer tells registrations apart.
void VRPN_CALLBACK First(void *userdata, const vrpn_ANALOGCB info) {
    g_calls.push_back({100 + *static_cast<int *>(userdata), info});
}
void VRPN_CALLBACK Second(void *userdata, const vrpn_ANALOGCB info) {
    g_calls.push_back({200 + *static_cast<int *>(userdata), info});
}

std::vector<int> Order() {
    std::vector<int> order;
    for (const Call &c : g_calls) order.push_back(c.who);
    return order;
}

AnalogReport MakeReport(std::initializer_list<double> values, std::uint32_t seconds = 7,
                        std::uint32_t micros = 8) {
    AnalogReport report;
    report.time = {seconds, micros};
    report.count = static_cast<int>(values.size());
    int i = 0;
    for (double v : values) report.channels[i++] = v;
    return report;
}

class ChangeHandlersTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    ChangeHandlers handlers;
    int one = 1, two = 2;
};

TEST_F(ChangeHandlersTest, NewestFirstAndDuplicatesCalledEachTime) {
    ASSERT_EQ(handlers.add(&one, First), 0);
    ASSERT_EQ(handlers.add(&two, First), 0);
    ASSERT_EQ(handlers.add(&one, Second), 0);
    ASSERT_EQ(handlers.add(&one, First), 0);  // the same pair again
    handlers.dispatch(MakeReport({1}));
    EXPECT_EQ(Order(), (std::vector<int>{101, 201, 102, 101}));
}

TEST_F(ChangeHandlersTest, UnregisterRemovesOneRegistrationOfTheExactPair) {
    handlers.add(&one, First);
    handlers.add(&one, First);
    handlers.add(&two, Second);
    EXPECT_EQ(handlers.remove(&two, First), -1);   // pair never registered
    EXPECT_EQ(handlers.remove(&one, Second), -1);
    EXPECT_EQ(handlers.remove(&one, First), 0);
    handlers.dispatch(MakeReport({1}));
    EXPECT_EQ(Order(), (std::vector<int>{202, 101}));
    EXPECT_EQ(handlers.remove(&one, First), 0);
    EXPECT_EQ(handlers.remove(&one, First), -1);
    EXPECT_EQ(handlers.remove(&one, nullptr), -1);
    EXPECT_EQ(handlers.size(), 1u);
}

TEST_F(ChangeHandlersTest, NullHandlerIsRefused) {
    EXPECT_EQ(handlers.add(&one, nullptr), -1);
    EXPECT_EQ(handlers.size(), 0u);
}

TEST_F(ChangeHandlersTest, RecordCarriesTimeCountAndValuesWithZerosBeyondTheCount) {
    handlers.add(&one, First);
    handlers.dispatch(MakeReport({1, 2, 3, 4, 5}, 1797602731u, 434956));
    handlers.dispatch(MakeReport({-0.0, 9}, 5, 6));
    ASSERT_EQ(g_calls.size(), 2u);
    const vrpn_ANALOGCB &first = g_calls[0].info;
    EXPECT_EQ(static_cast<long long>(first.msg_time.tv_sec), 1797602731LL);
    EXPECT_EQ(first.msg_time.tv_usec, 434956);
    EXPECT_EQ(first.num_channel, 5);
    EXPECT_EQ(first.channel[4], 5.0);
    const vrpn_ANALOGCB &second = g_calls[1].info;
    EXPECT_EQ(second.num_channel, 2);
    EXPECT_TRUE(std::signbit(second.channel[0]));
    EXPECT_EQ(second.channel[1], 9.0);
    for (int i = 2; i < vrpn_CHANNEL_MAX; ++i) EXPECT_EQ(second.channel[i], 0.0) << i;
}

// Handlers that change the registrations while a report is being handed out.
ChangeHandlers *g_handlers = nullptr;
int g_tag = 0;
void VRPN_CALLBACK RemovesItself(void *userdata, const vrpn_ANALOGCB) {
    g_calls.push_back({300, {}});
    g_handlers->remove(userdata, RemovesItself);
}
void VRPN_CALLBACK RemovesFirstAndAddsSecond(void *userdata, const vrpn_ANALOGCB) {
    g_calls.push_back({400, {}});
    g_handlers->remove(userdata, First);
    g_handlers->add(&g_tag, Second);
}

TEST_F(ChangeHandlersTest, HandlersMayChangeRegistrationsWhileCalled) {
    g_handlers = &handlers;
    handlers.add(&one, First);                      // removed before its turn
    handlers.add(&one, RemovesItself);
    handlers.add(&one, RemovesFirstAndAddsSecond);  // called first
    handlers.dispatch(MakeReport({1}));
    EXPECT_EQ(Order(), (std::vector<int>{400, 300}));
    g_calls.clear();
    handlers.dispatch(MakeReport({1}));
    // Second (added during the first report) is newest now.
    EXPECT_EQ(Order(), (std::vector<int>{200, 400}));
    g_handlers = nullptr;
}

TEST(DiagnosticLimiterTest, OneLinePerKindPerIntervalWithTheSuppressedCount) {
    DiagnosticLimiter limiter;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    unsigned suppressed = 99;
    EXPECT_TRUE(limiter.admit(DiagnosticKind::ConnectFailed, t0, suppressed));
    EXPECT_EQ(suppressed, 0u);
    EXPECT_FALSE(limiter.admit(DiagnosticKind::ConnectFailed, t0 + std::chrono::seconds(2), suppressed));
    EXPECT_FALSE(limiter.admit(DiagnosticKind::ConnectFailed, t0 + std::chrono::seconds(9), suppressed));
    // Another kind is not held back by the first.
    EXPECT_TRUE(limiter.admit(DiagnosticKind::ProtocolError, t0 + std::chrono::seconds(9), suppressed));
    EXPECT_EQ(suppressed, 0u);
    EXPECT_TRUE(limiter.admit(DiagnosticKind::ConnectFailed, t0 + std::chrono::seconds(10), suppressed));
    EXPECT_EQ(suppressed, 2u);
    EXPECT_FALSE(limiter.admit(DiagnosticKind::ConnectFailed, t0 + std::chrono::seconds(11), suppressed));
}

}  // namespace
}  // namespace halvic::vrpn
