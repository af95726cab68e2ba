// An in-process VRPN analog server for tests: it listens on 127.0.0.1 (a
// free port unless one is given), serves any number of direct-TCP clients on
// its own thread, sends cookie and descriptions the way a stock server does,
// answers pings, and sends exactly the reports a test asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvic::testing {

class AnalogTestServer {
public:
    explicit AnalogTestServer(std::string device = "iOS0", std::uint16_t port = 0);
    ~AnalogTestServer();

    std::uint16_t port() const;
    // "Device@127.0.0.1:PORT"
    std::string address() const;

    // Waits until at least `count` clients have completed the handshake.
    bool waitForClients(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t clientCount() const;
    // Waits until no connection is open, handshake or not (a client that
    // went away has been noticed).
    bool waitForNoClients(std::chrono::milliseconds timeout);

    // Sends one report to every client whose handshake is complete; returns
    // once the bytes are handed to the sockets. The count is written as given.
    void sendReport(const std::vector<double> &channels);
    void sendReport(double count, const std::vector<double> &channels);
    // Sends raw bytes to every connected client.
    void sendRaw(const std::vector<std::uint8_t> &bytes);

    // Closes every client connection (the listener stays).
    void dropClients();

    // Pongs sent so far, all clients together.
    std::size_t pongsSent() const;
    // Whether pings for the device are answered (the default). A stock
    // server that streams reports without servicing its device object
    // answers none.
    void answerPings(bool answer);
    // A stock server describes back every sender name a client describes
    // to it, published or not: this server then describes `name` to each
    // client after the handshake; pings for it stay unanswered, as there.
    void describeBack(const std::string &name);
    // Connections accepted so far, handshake or not.
    std::size_t connectionsAccepted() const;
    // Bytes received from clients so far, all connections concatenated
    // (cookies included).
    std::vector<std::uint8_t> received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvic::testing
