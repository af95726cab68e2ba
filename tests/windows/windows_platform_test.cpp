// What the Windows platform layer must do beyond what every system's tests
// check: Winsock's habits that differ from POSIX, and UTF-16 at the loader.
#include "loader_report.h"
#include "platform/shared_library.h"
#include "platform/socket.h"
#include "socket_test_support.h"
#include "this_process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

using namespace halvic::platform;
using namespace std::chrono_literals;
using halvic::platform::testing::Loopback4;
using halvic::platform::testing::ReceiveDatagram;
using halvic::testing::PickFreePort;

// Winsock fails the next receive on a UDP socket with WSAECONNRESET once a
// datagram it sent met a closed port; on POSIX nothing is reported. A
// connect request sent to a client that has gone must not end our socket.
TEST(WindowsSocket, UdpSendToAClosedPortDoesNotFailTheNextReceive) {
    // Outside the range the system hands out, so nobody binds it meanwhile.
    const std::uint16_t closedPort = PickFreePort();
    ASSERT_NE(closedPort, 0);
    Socket socket;
    std::string error;
    ASSERT_TRUE(socket.bindUdp(Loopback4(0), error)) << error;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(socket.sendTo("x", 1, Loopback4(closedPort)).status, IoStatus::Ok);
        std::this_thread::sleep_for(20ms);  // time for the ICMP reply to come back
        char byte;
        EXPECT_EQ(socket.receiveFrom(&byte, 1, nullptr).status, IoStatus::WouldBlock);
    }
    // And the socket still receives what does arrive.
    SocketAddress own;
    ASSERT_TRUE(socket.localAddress(own));
    Socket sender;
    ASSERT_TRUE(sender.bindUdp(Loopback4(0), error)) << error;
    ASSERT_EQ(sender.sendTo("hello", 5, own).status, IoStatus::Ok);
    char buffer[8];
    const IoResult got = ReceiveDatagram(socket, buffer, sizeof buffer);
    EXPECT_EQ(got.status, IoStatus::Ok);
    EXPECT_EQ(std::string(buffer, got.bytes), "hello");
}

// Winsock fills the buffer with the front of a datagram that is too long
// and reports WSAEMSGSIZE; POSIX hands back the front as a normal read.
TEST(WindowsSocket, LongDatagramIsCutToTheBufferLikeOnPosix) {
    Socket receiver, sender;
    std::string error;
    ASSERT_TRUE(receiver.bindUdp(Loopback4(0), error)) << error;
    ASSERT_TRUE(sender.bindUdp(Loopback4(0), error)) << error;
    SocketAddress to;
    ASSERT_TRUE(receiver.localAddress(to));
    ASSERT_EQ(sender.sendTo("0123456789", 10, to).status, IoStatus::Ok);
    char buffer[4];
    const IoResult got = ReceiveDatagram(receiver, buffer, sizeof buffer);
    ASSERT_EQ(got.status, IoStatus::Ok);
    EXPECT_EQ(std::string(buffer, got.bytes), "0123");
    char byte;
    EXPECT_EQ(receiver.receiveFrom(&byte, 1, nullptr).status, IoStatus::WouldBlock)
        << "the rest of the datagram is gone, not left for the next read";
}

// Names are UTF-8 in our code and UTF-16 at the loader: a folder name
// outside ASCII must reach LoadLibraryW intact.
TEST(WindowsSharedLibrary, LoadsFromAPathOutsideAscii) {
    namespace fs = std::filesystem;
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const fs::path module = fs::path(self).parent_path() / L"HalvicTestModule.dll";
    ASSERT_TRUE(fs::exists(module));
    const fs::path folder = fs::temp_directory_path() /
                            (L"halvic-\u00e9t\u00e9-\u0394-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder);
    const fs::path copy = folder / L"HalvicTestModule.dll";
    fs::copy_file(module, copy, fs::copy_options::overwrite_existing);

    SharedLibrary *library = OpenSharedLibrary(copy.u8string());
    EXPECT_NE(library, nullptr) << halvic::testing::LoaderReport(copy.u8string());
    if (library != nullptr) {
        auto answer = reinterpret_cast<int (*)(int)>(FindSymbol(library, "HalvicTestModule_Answer"));
        ASSERT_NE(answer, nullptr) << halvic::testing::LoaderReport("HalvicTestModule_Answer");
        EXPECT_EQ(answer(4), 9);
        CloseSharedLibrary(library);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(WindowsSharedLibrary, FileNameIsTheBareNameWithDll) {
    EXPECT_EQ(SharedLibraryFileName("Halvic"), "Halvic.dll");
}

}  // namespace
