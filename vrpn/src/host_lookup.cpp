#include "host_lookup.h"

#include <utility>

namespace halvic::vrpn {

HostLookup::HostLookup(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

HostLookup::~HostLookup() { join(); }

void HostLookup::join() {
    platform::WaitForThread(thread_);
    thread_ = nullptr;
}

bool HostLookup::start() {
    if (state() == State::Pending) return true;
    // A finished thread is collected before the next one starts; it has set
    // its result and is on its way out, so this does not wait.
    join();
    platform::SocketAddress numeric;
    if (platform::ParseNumericAddress(host_, port_, numeric)) {
        std::lock_guard<std::mutex> lock(mutex_);
        addresses_.assign(1, numeric);
        error_.clear();
        state_ = State::Resolved;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        addresses_.clear();
        error_.clear();
        state_ = State::Pending;
    }
    thread_ = platform::StartThread(&HostLookup::Run, this);
    if (thread_ == nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = "cannot start a thread for the name lookup";
        state_ = State::Failed;
        return false;
    }
    return true;
}

unsigned HostLookup::Run(void *self) {
    auto &lookup = *static_cast<HostLookup *>(self);
    std::vector<platform::SocketAddress> addresses;
    std::string error;
    const bool resolved = platform::ResolveHost(lookup.host_, lookup.port_, addresses, error) &&
                          !addresses.empty();
    std::lock_guard<std::mutex> lock(lookup.mutex_);
    lookup.addresses_ = std::move(addresses);
    lookup.error_ = resolved ? std::string() : (error.empty() ? "no address found" : error);
    lookup.state_ = resolved ? State::Resolved : State::Failed;
    return 0;
}

HostLookup::State HostLookup::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void HostLookup::take(std::vector<platform::SocketAddress> &addresses, std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Resolved && state_ != State::Failed) return;
    addresses = std::move(addresses_);
    addresses_.clear();
    error = std::move(error_);
    error_.clear();
    state_ = State::Idle;
}

}  // namespace halvic::vrpn
