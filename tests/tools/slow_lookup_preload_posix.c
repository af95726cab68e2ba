/* Loaded into halvic-server with LD_PRELOAD by the tests: a name ending in
 * ".example" takes HALVIC_SLOW_LOOKUP_MS (default 4000) to fail, the way a
 * resolver waits on a name server that does not answer, and nothing is
 * sent anywhere. Every other lookup goes to the real getaddrinfo. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int (*GetAddrInfo)(const char *, const char *, const struct addrinfo *,
                           struct addrinfo **);

static int IsSlowName(const char *node) {
    static const char suffix[] = ".example";
    const size_t length = node ? strlen(node) : 0;
    return length >= sizeof suffix - 1 &&
           strcmp(node + length - (sizeof suffix - 1), suffix) == 0;
}

__attribute__((visibility("default"))) int getaddrinfo(const char *node, const char *service,
                                                       const struct addrinfo *hints,
                                                       struct addrinfo **result) {
    if (IsSlowName(node)) {
        const char *text = getenv("HALVIC_SLOW_LOOKUP_MS");
        const long ms = text ? atol(text) : 4000;
        struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0) {
        }
        return EAI_AGAIN;
    }
    GetAddrInfo real = (GetAddrInfo)dlsym(RTLD_NEXT, "getaddrinfo");
    return real ? real(node, service, hints, result) : EAI_FAIL;
}
