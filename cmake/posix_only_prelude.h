/* Included first into every *_posix file of a POSIX-only build on Linux
 * (cmake/HalvicPosixOnly.cmake), which compiles them without _GNU_SOURCE.
 * libstdc++'s <mutex>, <condition_variable> and <shared_mutex> call these
 * glibc functions, which glibc declares for _GNU_SOURCE only; declared
 * here, the standard headers build while our own code still sees no GNU
 * extension. Beside POSIX, *_posix files may use dladdr, which glibc, musl,
 * macOS and the BSDs all have but glibc declares for _GNU_SOURCE only. */
#ifndef HALVIC_POSIX_ONLY_PRELUDE_H
#define HALVIC_POSIX_ONLY_PRELUDE_H

#include <pthread.h>
#include <time.h>

#if defined(__GLIBC__) && !defined(__USE_GNU)
#ifdef __cplusplus
extern "C" {
#endif
int pthread_cond_clockwait(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *);
int pthread_mutex_clocklock(pthread_mutex_t *, clockid_t, const struct timespec *);
int pthread_rwlock_clockrdlock(pthread_rwlock_t *, clockid_t, const struct timespec *);
int pthread_rwlock_clockwrlock(pthread_rwlock_t *, clockid_t, const struct timespec *);
typedef struct {
    const char *dli_fname;
    void *dli_fbase;
    const char *dli_sname;
    void *dli_saddr;
} Dl_info;
int dladdr(const void *, Dl_info *);
#ifdef __cplusplus
}
#endif
#endif

#endif
