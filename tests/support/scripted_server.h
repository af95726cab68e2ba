// A scripted VRPN server for hostile-peer tests: it listens on
// 127.0.0.1 (a free port) and plays the same script to every connection it
// accepts, sending exactly the bytes a test gives it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvic::testing {

struct ScriptStep {
    enum class Kind {
        Send,       // write `bytes` (all of them, waiting as needed)
        Flood,      // write `bytes` over and over for `duration`
        Pause,      // do nothing for `duration`, keep reading what arrives
        Close,      // orderly close (FIN), end of script
        Reset,      // close with RST, end of script
    };
    Kind kind = Kind::Send;
    std::vector<std::uint8_t> bytes;
    std::chrono::milliseconds duration{0};

    static ScriptStep send(std::vector<std::uint8_t> bytes);
    static ScriptStep flood(std::vector<std::uint8_t> bytes, std::chrono::milliseconds duration);
    static ScriptStep pause(std::chrono::milliseconds duration);
    static ScriptStep close();
    static ScriptStep reset();
};

class ScriptedServer {
public:
    // After the last step the connection is held open (reading and
    // discarding) until the client closes it or the server is destroyed.
    explicit ScriptedServer(std::vector<ScriptStep> script);
    ~ScriptedServer();

    std::uint16_t port() const;
    // "Device@127.0.0.1:PORT"
    std::string address(const std::string &device = "iOS0") const;
    std::size_t connectionsAccepted() const;
    // Bytes received from clients so far, all connections concatenated.
    std::vector<std::uint8_t> received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvic::testing
