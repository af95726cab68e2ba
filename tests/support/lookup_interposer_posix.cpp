// A stand-in for the system resolver, for test names only, so tests can
// make a lookup slow or failing without a single packet leaving the
// machine. Linked into a test program (or preloaded into a child process)
// it takes the place of getaddrinfo for every caller in the process:
//
//   slow<MS>.lookup.test   answers 127.0.0.1 after MS milliseconds
//   fail<N>.lookup.test    fails (EAI_AGAIN) the first N times it is asked
//                          in this process, then answers 127.0.0.1
//   second.lookup.test     answers 127.0.0.2 first, then 127.0.0.1 (a
//                          server on 127.0.0.1 only refuses the first)
//   any other *.test or *.invalid name: unknown (EAI_NONAME), at once
//
// Both suffixes are reserved for testing and never resolve in the real
// world; every other name goes to the system's getaddrinfo.
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Getaddrinfo = int (*)(const char *, const char *, const addrinfo *, addrinfo **);

Getaddrinfo SystemGetaddrinfo() {
    static const Getaddrinfo next =
        reinterpret_cast<Getaddrinfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The number after `prefix` at the start of a name, or -1.
long NumberAfter(const std::string &name, const char *prefix) {
    const std::size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0) return -1;
    char *end = nullptr;
    const long value = std::strtol(name.c_str() + n, &end, 10);
    return end != name.c_str() + n && *end == '.' ? value : -1;
}

// Loopback for the test names that resolve: numeric, so nothing is asked.
int Loopback(const char *service, const addrinfo *hints, addrinfo **result,
             const char *address = "127.0.0.1") {
    addrinfo numeric{};
    if (hints != nullptr) numeric = *hints;
    numeric.ai_family = AF_INET;
    numeric.ai_flags |= AI_NUMERICHOST;
    return SystemGetaddrinfo()(address, service, &numeric, result);
}

// Two lists joined: freeaddrinfo frees a list entry by entry.
int TwoLoopbacks(const char *service, const addrinfo *hints, addrinfo **result) {
    addrinfo *first = nullptr, *second = nullptr;
    int status = Loopback(service, hints, &first, "127.0.0.2");
    if (status != 0) return status;
    status = Loopback(service, hints, &second);
    if (status != 0) {
        freeaddrinfo(first);
        return status;
    }
    addrinfo *last = first;
    while (last->ai_next != nullptr) last = last->ai_next;
    last->ai_next = second;
    *result = first;
    return 0;
}

}  // namespace

// Default visibility: the build hides symbols unless asked, and a library
// loaded at run time must find this one in the program.
extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **result) {
    if (SystemGetaddrinfo() == nullptr) return EAI_SYSTEM;
    const std::string name = node != nullptr ? node : "";
    if (!EndsWith(name, ".test") && !EndsWith(name, ".invalid"))
        return SystemGetaddrinfo()(node, service, hints, result);
    if (!EndsWith(name, ".lookup.test")) return EAI_NONAME;

    if (name == "second.lookup.test") return TwoLoopbacks(service, hints, result);
    const long delay = NumberAfter(name, "slow");
    if (delay >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return Loopback(service, hints, result);
    }
    const long failures = NumberAfter(name, "fail");
    if (failures >= 0) {
        static std::mutex mutex;
        static std::map<std::string, long> asked;
        std::lock_guard<std::mutex> lock(mutex);
        if (asked[name]++ < failures) return EAI_AGAIN;
        return Loopback(service, hints, result);
    }
    return EAI_NONAME;
}
