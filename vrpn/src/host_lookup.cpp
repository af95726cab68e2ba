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
    bool threadTaken = false;  // guarded by the list of lookups' mutex
    std::mutex mutex;          // guards the four below
    bool done = false;
    bool resolved = false;
    std::vector<platform::SocketAddress> addresses;
    std::string error;
};

namespace {

using Query = HostLookup::Query;

// At most this many lookup threads at once. A resolver that never answers
// keeps each for as long as it likes (seconds, or the system's whole
// time-out), and a host that starts devices for many such names would
// otherwise leave a thread behind for each; past the limit a lookup waits
// for a thread to finish its own.
constexpr std::size_t kMostLookupThreads = 4;

// The lookups under way, by name: those a thread works on and those waiting
// for one. Never destroyed: a thread may still be looking a name up while
// the process exits.
struct Running {
    std::mutex mutex;
    std::vector<std::shared_ptr<Query>> queries;
    std::size_t threads = 0;
};
Running &RunningLookups() {
    static Running *running = new Running;
    return *running;
}

// Under the list's mutex: the oldest waiting lookup that anyone still waits
// for, taken for the thread that asks; nullptr when there is none. Those
// every waiter has given up on are dropped unasked.
std::shared_ptr<Query> TakeWaitingQuery(Running &running) {
    auto &queries = running.queries;
    for (auto at = queries.begin(); at != queries.end();) {
        if ((*at)->threadTaken) {
            ++at;
        } else if (at->use_count() == 1) {
            // Only this list holds it (a waiter adds itself under the
            // mutex, so the count cannot be rising meanwhile).
            at = queries.erase(at);
        } else {
            (*at)->threadTaken = true;
            return *at;
        }
    }
    return nullptr;
}

unsigned RunQueries(void *raw) {
    std::shared_ptr<Query> query;
    {
        const std::unique_ptr<std::shared_ptr<Query>> held(
            static_cast<std::shared_ptr<Query> *>(raw));
        query = std::move(*held);
    }
    while (query != nullptr) {
        std::vector<platform::SocketAddress> addresses;
        std::string error;
        const bool resolved =
            platform::ResolveHost(query->host, query->port, addresses, error) &&
            !addresses.empty();
        std::shared_ptr<Query> next;
        {
            Running &running = RunningLookups();
            std::lock_guard<std::mutex> lock(running.mutex);
            auto &queries = running.queries;
            queries.erase(std::remove(queries.begin(), queries.end(), query), queries.end());
            next = TakeWaitingQuery(running);
            if (next == nullptr) --running.threads;
        }
        {
            std::lock_guard<std::mutex> lock(query->mutex);
            query->addresses = std::move(addresses);
            query->error = resolved ? std::string() : (error.empty() ? "no address found" : error);
            query->resolved = resolved;
            query->done = true;
        }
        query = std::move(next);
    }
    return 0;
}

// A thread nobody waits for may still be inside this code when the library
// that holds it is unloaded; pinned the first time such a thread starts, the
// library stays until the process ends.
void PinThisLibraryOnce() {
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        platform::PinModuleContaining(reinterpret_cast<const void *>(&RunQueries));
    });
}

// The lookup of `host` under way or waiting, or a new one, with its thread
// started while there are fewer than the most; nullptr when a thread was
// due but could not be started.
std::shared_ptr<Query> JoinOrStartQuery(const std::string &host, std::uint16_t port) {
    Running &running = RunningLookups();
    std::lock_guard<std::mutex> lock(running.mutex);
    for (const auto &query : running.queries) {
        if (query->host == host) return query;
    }
    auto query = std::make_shared<Query>(host, port);
    running.queries.push_back(query);
    // The next thread to finish takes it.
    if (running.threads >= kMostLookupThreads) return query;
    PinThisLibraryOnce();
    auto *forThread = new (std::nothrow) std::shared_ptr<Query>(query);
    if (forThread == nullptr) {
        running.queries.pop_back();
        return nullptr;
    }
    query->threadTaken = true;
    if (!platform::StartDetachedThread(&RunQueries, forThread)) {
        running.queries.pop_back();
        delete forThread;
        return nullptr;
    }
    ++running.threads;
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
