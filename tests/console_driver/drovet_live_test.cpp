// The real program, the real library and a VRPN server on the program's
// fixed port, end to end.
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drovet_run.h"

namespace {

using namespace drovet_test;
using halvic::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kLibraryPath = HALVIC_LIBRARY_PATH;
const std::string kServerPath = HALVIC_SERVER_PATH;

// A server on the program's fixed port. ctest's lock keeps this tree's
// tests off it one at a time, but the suites of other build trees on the
// machine (Release, sanitizers, Wine, qemu) may be serving there for a
// moment: their tests end by themselves, so a port taken is waited for,
// within a bound, rather than failed at once.
std::unique_ptr<ChildProcess> ServerOnTheFixedPort(const std::vector<std::string> &args) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        auto server = std::make_unique<ChildProcess>(kServerPath, args);
        // One line or the other comes at once.
        bool serving = false, taken = false;
        for (const auto until = std::chrono::steady_clock::now() + 5s;
             !serving && !taken && std::chrono::steady_clock::now() < until;) {
            serving = server->waitForOutput("halvic-server: serving", 50ms);
            taken = !serving && server->waitForErrors("cannot bind", 0ms);
        }
        if (!taken || std::chrono::steady_clock::now() >= deadline) return server;
        server->wait(5s);
        std::this_thread::sleep_for(200ms);
    }
}

// Against the real library and a VRPN server on the program's fixed port.
TEST(DrovetLiveTest, ShowsTheServersValuesAndRunsTwiceToExitZero) {
    const std::unique_ptr<ChildProcess> served =
        ServerOnTheFixedPort({"--constant", "3,12.5,-0.25,180,0.0001,0.1,3.14159265358979"});
    ChildProcess &server = *served;
    ASSERT_TRUE(server.waitForOutput("halvic-server: serving", 5s))
        << "is port 3883 in use?\n"
        << server.output() << server.errors();

    ProgramFolder folder(kLibraryPath);
    ChildProcess drovet = folder.start();
    const std::string expected =
        "Buttons: 3 Angles (yaw, pitch, roll): 12.5, -0.25, 180 "
        "Deltas (X, Y, Z): 0.0001, 0.1, 3.14159";
    ASSERT_TRUE(drovet.waitForOutput(expected + "\n", 10s)) << drovet.output();
    drovet.writeStdin("first\nsecond\n");
    ASSERT_TRUE(drovet.waitForOutput("\n\n\nEnd! \n" + kPrompt, 5s)) << drovet.output();
    drovet.writeStdin("third\n");
    EXPECT_EQ(drovet.wait(5s), 0);

    const std::string output = drovet.output();
    EXPECT_EQ(WithoutReadout(output), kBindingLines + kStartLine +
                                          "OK: Will start the thread... \n"
                                          "NEW RUN! \n" +
                                          kPrompt + kStartLine + "\n\n\nEnd! \n" +
                                          kPrompt);
    // Before the first report the values are zeros, and one line may catch a
    // report half applied; each place shows its value or 0, nothing else.
    const std::regex line(
        R"(Buttons: (3|0) Angles \(yaw, pitch, roll\): (12\.5|0), (-0\.25|0), (180|0) )"
        R"(Deltas \(X, Y, Z\): (0\.0001|0), (0\.1|0), (3\.14159|0))");
    for (const std::string &readout : ReadoutLines(output))
        EXPECT_TRUE(std::regex_match(readout, line)) << readout;
    // No readout in the second run: the program's last texts follow the
    // library's second start line directly.
    const std::size_t lastReadout = output.rfind("Buttons: ");
    ASSERT_NE(lastReadout, std::string::npos);
    EXPECT_EQ(output.substr(output.find('\n', lastReadout) + 1),
              kStartLine + "\n\n\nEnd! \n" + kPrompt);
    // Standard error is left to the library's connection diagnostics.

    server.terminate();
    server.wait(5s);
}

}  // namespace
