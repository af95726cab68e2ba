// The built Halvic library, loaded by file name the way callers load it, with
// its four exports resolved by name, and what its tests compare readings
// with. What any test may look at in its own process is the kit's
// (this_process.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "halvic.h"
#include "text_search.h"
#include "this_process.h"

namespace halvic::platform {
struct SharedLibrary;
}

namespace halvic::testing {

class AnalogTestServer;

// The seven channel indices in the order Halvic_SetupDevice takes them.
struct ChannelMap {
    std::int32_t buttons = 0;
    std::int32_t yaw = 1;
    std::int32_t pitch = 2;
    std::int32_t roll = 3;
    std::int32_t deltaX = 4;
    std::int32_t deltaY = 5;
    std::int32_t deltaZ = 6;
};

class HalvicLibrary {
public:
    using SetupFn = void (*)(const char *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t);
    using VoidFn = void (*)(void);
    using ReadFn = void (*)(DeviceReading *);

    // Loads the library built by this tree, a fresh one: unloading it again
    // at the end gives the next test in the same process a fresh state, and
    // where the library kept itself loaded, the next one loads a copy.
    HalvicLibrary();
    ~HalvicLibrary();  // stops any run left behind, then unloads
    HalvicLibrary(const HalvicLibrary &) = delete;
    HalvicLibrary &operator=(const HalvicLibrary &) = delete;

    bool loaded() const { return setup_ && start_ && stop_ && read_; }
    const std::string &loadError() const { return error_; }

    void setup(const char *address, const ChannelMap &map = {}) const;
    void setup(const std::string &address, const ChannelMap &map = {}) const {
        setup(address.c_str(), map);
    }
    void start() const { start_(); }
    void stop() const { stop_(); }
    DeviceReading read() const;

    SetupFn setupFunction() const { return setup_; }
    ReadFn readFunction() const { return read_; }

private:
    platform::SharedLibrary *library_ = nullptr;
    std::string copy_;  // the file loaded, when a copy
    std::string error_;
    SetupFn setup_ = nullptr;
    VoidFn start_ = nullptr;
    VoidFn stop_ = nullptr;
    ReadFn read_ = nullptr;
};

// What the library should hold after applying `channels` under `map`, for
// channel values whose conversions are exact (whole numbers in range).
DeviceReading ExactReading(const std::vector<double> &channels, const ChannelMap &map = {});

// Equal field by field, NaN equal to NaN, and -0.0 unlike +0.0.
bool SameReading(const DeviceReading &a, const DeviceReading &b);
std::string Describe(const DeviceReading &reading);

// Polls until the library holds `expected` or `timeout` passes.
bool WaitForReading(const HalvicLibrary &library, const DeviceReading &expected,
                    std::chrono::milliseconds timeout);

// Sends `channels` from `server` until the library holds them, waiting
// `resendEvery` after each send, for at least `timeout`. One report is not
// enough where the client may not be connected yet, or where the server
// still counts a connection the library has already left.
bool SendUntilRead(const HalvicLibrary &library, AnalogTestServer &server,
                   const std::vector<double> &channels, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds resendEvery = std::chrono::milliseconds(50));

inline constexpr const char *kCannotConnectLine = "Error: cannot connect to analog device\n";

}  // namespace halvic::testing
