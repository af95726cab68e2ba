#include "host_lookup.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "platform/shared_library.h"
#include "platform/thread.h"

namespace halvic::vrpn {

struct HostLookup::Query {
    Query(std::string name, std::uint16_t p) : host(std::move(name)), port(p) {}
    const std::string host;
    const std::uint16_t port;
    std::mutex mutex;  // guards the four below
    bool done = false;
    bool resolved = false;
    std::vector<platform::SocketAddress> addresses;
    std::string error;
};

namespace {

using Query = HostLookup::Query;

// The lookups whose threads still run, by name. Never destroyed: a thread
// may still be looking a name up while the process exits.
struct Running {
    std::mutex mutex;
    std::vector<std::shared_ptr<Query>> queries;
};
Running &RunningLookups() {
    static Running *running = new Running;
    return *running;
}

unsigned RunQuery(void *raw) {
    const std::unique_ptr<std::shared_ptr<Query>> held(static_cast<std::shared_ptr<Query> *>(raw));
    Query &query = **held;
    std::vector<platform::SocketAddress> addresses;
    std::string error;
    const bool resolved =
        platform::ResolveHost(query.host, query.port, addresses, error) && !addresses.empty();
    {
        Running &running = RunningLookups();
        std::lock_guard<std::mutex> lock(running.mutex);
        auto &queries = running.queries;
        queries.erase(std::remove(queries.begin(), queries.end(), *held), queries.end());
    }
    std::lock_guard<std::mutex> lock(query.mutex);
    query.addresses = std::move(addresses);
    query.error = resolved ? std::string() : (error.empty() ? "no address found" : error);
    query.resolved = resolved;
    query.done = true;
    return 0;
}

// A thread nobody waits for may still be inside this code when the library
// that holds it is unloaded; pinned the first time such a thread starts, the
// library stays until the process ends.
void PinThisLibraryOnce() {
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        platform::PinModuleContaining(reinterpret_cast<const void *>(&RunQuery));
    });
}

// The running lookup of `host`, or a new one with its thread started;
// nullptr when no thread could be started.
std::shared_ptr<Query> JoinOrStartQuery(const std::string &host, std::uint16_t port) {
    Running &running = RunningLookups();
    std::lock_guard<std::mutex> lock(running.mutex);
    for (const auto &query : running.queries) {
        if (query->host == host) return query;
    }
    PinThisLibraryOnce();
    auto query = std::make_shared<Query>(host, port);
    auto *forThread = new (std::nothrow) std::shared_ptr<Query>(query);
    if (forThread == nullptr) return nullptr;
    running.queries.push_back(query);
    if (!platform::StartDetachedThread(&RunQuery, forThread)) {
        running.queries.pop_back();
        delete forThread;
        return nullptr;
    }
    return query;
}

}  // namespace

HostLookup::HostLookup(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

HostLookup::~HostLookup() = default;

bool HostLookup::start() {
    if (state() == State::Pending) return true;
    query_.reset();
    addresses_.clear();
    error_.clear();
    platform::SocketAddress numeric;
    if (platform::ParseNumericAddress(host_, port_, numeric)) {
        addresses_.assign(1, numeric);
        taken_ = State::Resolved;
        return true;
    }
    taken_ = State::Idle;
    query_ = JoinOrStartQuery(host_, port_);
    if (query_ == nullptr) {
        error_ = "cannot start a thread for the name lookup";
        taken_ = State::Failed;
        return false;
    }
    return true;
}

HostLookup::State HostLookup::state() const {
    if (taken_ != State::Idle || query_ == nullptr) return taken_;
    std::lock_guard<std::mutex> lock(query_->mutex);
    if (!query_->done) return State::Pending;
    return query_->resolved ? State::Resolved : State::Failed;
}

void HostLookup::take(std::vector<platform::SocketAddress> &addresses, std::string &error) {
    const State now = state();
    if (now != State::Resolved && now != State::Failed) return;
    if (query_ != nullptr) {
        std::lock_guard<std::mutex> lock(query_->mutex);
        addresses = query_->addresses;
        error = query_->error;
        // A lookup begun for another port of the same name.
        for (auto &address : addresses) address.setPort(port_);
    } else {
        addresses = std::move(addresses_);
        error = std::move(error_);
    }
    query_.reset();
    addresses_.clear();
    error_.clear();
    taken_ = State::Idle;
}

}  // namespace halvic::vrpn
