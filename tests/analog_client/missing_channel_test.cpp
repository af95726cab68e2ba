// A device that sends fewer channels than the map asks for leaves the
// readings at zero; the library says why, once per connection.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"
#include "text_search.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

TEST(MissingChannelTest, ShortReportsAreExplainedOncePerConnectionAndLeaveTheReadingsAlone) {
    HalvicLibrary library;
    ASSERT_TRUE(library.loaded()) << library.loadError();
    AnalogTestServer server("iOS0");
    library.setup(server.address());  // channels 0 to 6
    StderrCapture stderrCapture;
    library.start();
    bool connected = false;
    for (int i = 0; i < 300 && !connected; ++i) {
        connected = server.clientCount() > 0;
        std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; connected && i < 20; ++i) {
        server.sendReport({1, 2, 3});
        std::this_thread::sleep_for(10ms);
    }
    // A whole report afterwards shows the short ones were all taken in.
    server.sendReport({1, 2, 3, 4, 5, 6, 7});
    const bool whole = WaitForReading(library, ExactReading({1, 2, 3, 4, 5, 6, 7}), 3s);

    // A new connection is explained again, once.
    server.dropClients();
    const bool reconnected = server.waitForClients(1, 6s);
    for (int i = 0; reconnected && i < 20; ++i) {
        server.sendReport({1, 2, 3});
        std::this_thread::sleep_for(10ms);
    }
    server.sendReport({7, 6, 5, 4, 3, 2, 1});
    const bool wholeAgain = WaitForReading(library, ExactReading({7, 6, 5, 4, 3, 2, 1}), 3s);
    library.stop();
    const std::string errors = stderrCapture.finish();
    ASSERT_TRUE(connected);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(reconnected);
    EXPECT_TRUE(wholeAgain);
    EXPECT_EQ(Occurrences(errors, "device \"iOS0\" sends 3 channels; channel 6 asked for"), 2u)
        << errors;
}

}  // namespace
}  // namespace halvic::testing
