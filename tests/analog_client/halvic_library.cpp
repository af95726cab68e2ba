#include "halvic_library.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "analog_test_server.h"
#include "library_instance.h"
#include "loader_report.h"
#include "platform/shared_library.h"
#include "platform/socket.h"

// The layout every caller relies on, checked from the caller's side.
static_assert(sizeof(DeviceReading) == 28, "DeviceReading is seven 32-bit fields");
static_assert(offsetof(DeviceReading, buttons) == 0 && offsetof(DeviceReading, yaw) == 4 &&
                  offsetof(DeviceReading, pitch) == 8 && offsetof(DeviceReading, roll) == 12 &&
                  offsetof(DeviceReading, deltaX) == 16 && offsetof(DeviceReading, deltaY) == 20 &&
                  offsetof(DeviceReading, deltaZ) == 24,
              "DeviceReading fields sit at 0, 4, ..., 24");

namespace halvic::testing {

namespace {

// Set once the built file stayed loaded after a test let it go (it stays so
// for the rest of the process).
bool builtFileKeepsState = false;

// A copy of the built file beside it, under a name of this process's own,
// which the system loads as a library apart; empty when it cannot be made.
std::string PrivateCopyOfBuiltFile() {
    static const unsigned process = std::random_device{}();
    static int copies = 0;
    const std::string copy = std::string(HALVIC_LIBRARY_PATH) + ".instance-" +
                             std::to_string(process) + "-" + std::to_string(++copies);
    std::error_code error;
    std::filesystem::copy_file(HALVIC_LIBRARY_PATH, copy,
                               std::filesystem::copy_options::overwrite_existing, error);
    return error ? std::string() : copy;
}

}  // namespace

HalvicLibrary::HalvicLibrary() {
    // Each test expects a library no earlier test of its process has used
    // (no setup, readings of zero, no run). One that stayed loaded keeps all
    // that, so then a copy of the file is loaded instead.
    std::string path = HALVIC_LIBRARY_PATH;
    if (builtFileKeepsState) {
        copy_ = PrivateCopyOfBuiltFile();
        if (!copy_.empty()) path = copy_;
    }
    library_ = platform::OpenSharedLibrary(path);
    if (library_ == nullptr) {
        error_ = testing::LoaderReport(path);
        return;
    }
    setup_ = reinterpret_cast<SetupFn>(platform::FindSymbol(library_, "Halvic_SetupDevice"));
    start_ = reinterpret_cast<VoidFn>(platform::FindSymbol(library_, "Halvic_StartDevice"));
    stop_ = reinterpret_cast<VoidFn>(platform::FindSymbol(library_, "Halvic_StopDevice"));
    read_ = reinterpret_cast<ReadFn>(platform::FindSymbol(library_, "Halvic_ReadDevice"));
    if (!loaded()) error_ = "an export is missing: " + testing::LoaderReport("Halvic_ReadDevice");
}

HalvicLibrary::~HalvicLibrary() {
    // A failed assertion may leave a run behind; unloading under a running
    // polling thread would crash the rest of the test binary.
    if (stop_) stop_();
    platform::CloseSharedLibrary(library_);
    if (copy_.empty()) {
        if (library_ != nullptr && StaysLoaded(HALVIC_LIBRARY_PATH)) builtFileKeepsState = true;
    } else {
        // Loaded code stays mapped once its file is gone.
        std::error_code ignored;
        std::filesystem::remove(copy_, ignored);
    }
}

void HalvicLibrary::setup(const char *address, const ChannelMap &map) const {
    setup_(address, map.buttons, map.yaw, map.pitch, map.roll, map.deltaX, map.deltaY, map.deltaZ);
}

DeviceReading HalvicLibrary::read() const {
    DeviceReading reading{};
    read_(&reading);
    return reading;
}

DeviceReading ExactReading(const std::vector<double> &channels, const ChannelMap &map) {
    auto at = [&](std::int32_t index) { return channels.at(static_cast<std::size_t>(index)); };
    DeviceReading reading{};
    reading.buttons = static_cast<std::int32_t>(at(map.buttons));
    reading.yaw = static_cast<float>(at(map.yaw));
    reading.pitch = static_cast<float>(at(map.pitch));
    reading.roll = static_cast<float>(at(map.roll));
    reading.deltaX = static_cast<float>(at(map.deltaX));
    reading.deltaY = static_cast<float>(at(map.deltaY));
    reading.deltaZ = static_cast<float>(at(map.deltaZ));
    return reading;
}

namespace {

bool SameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

bool SameReading(const DeviceReading &a, const DeviceReading &b) {
    return a.buttons == b.buttons && SameFloat(a.yaw, b.yaw) && SameFloat(a.pitch, b.pitch) &&
           SameFloat(a.roll, b.roll) && SameFloat(a.deltaX, b.deltaX) &&
           SameFloat(a.deltaY, b.deltaY) && SameFloat(a.deltaZ, b.deltaZ);
}

std::string Describe(const DeviceReading &r) {
    std::ostringstream out;
    out.precision(9);
    out << "{buttons " << r.buttons << ", yaw " << r.yaw << ", pitch " << r.pitch << ", roll "
        << r.roll << ", deltaX " << r.deltaX << ", deltaY " << r.deltaY << ", deltaZ " << r.deltaZ
        << "}";
    return out.str();
}

bool WaitForReading(const HalvicLibrary &library, const DeviceReading &expected,
                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (SameReading(library.read(), expected)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool SendUntilRead(const HalvicLibrary &library, AnalogTestServer &server,
                   const std::vector<double> &channels, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds resendEvery) {
    const DeviceReading expected = ExactReading(channels);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        server.sendReport(channels);
        if (WaitForReading(library, expected, resendEvery)) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace halvic::testing
