# Looks through the product's *_posix files (and platform/src/posix/) for
# what Linux has and macOS or the BSDs lack, where a build on Linux cannot
# tell: flags and names the headers define anyway, /proc, Linux-only
# headers, POSIX calls that macOS does not have. GNU extension calls are
# also stopped by the POSIX-only build (cmake/HalvicPosixOnly.cmake).
#
#   cmake -DROOT=<source tree> -P check_posix_files.cmake
#   cmake -DFILES=a;b -P check_posix_files.cmake      (just these files)
#
# Comments are left out, so a comment may name what the code avoids.
set(linux_only_names
  # one-call forms other systems lack
  accept4 pipe2 dup3 ppoll SOCK_NONBLOCK SOCK_CLOEXEC MSG_NOSIGNAL MSG_MORE
  MSG_CMSG_CLOEXEC O_PATH O_TMPFILE F_SETPIPE_SZ RTLD_DEEPBIND
  # Linux's own facilities
  epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait eventfd
  signalfd timerfd_create timerfd_settime inotify_init inotify_init1 prctl
  syscall futex getauxval memfd_create sendmmsg recvmmsg splice sendfile
  gettid sched_getcpu TCP_QUICKACK TCP_CORK TCP_USER_TIMEOUT SO_BINDTODEVICE
  SO_PEERCRED pthread_timedjoin_np pthread_tryjoin_np pthread_getattr_np
  pthread_setaffinity_np pthread_sigqueue
  # POSIX, but not on macOS
  sigtimedwait sigwaitinfo clock_nanosleep pthread_condattr_setclock
  sem_timedwait pthread_mutex_timedlock pthread_spin_lock)
set(linux_only_texts
  "/proc/" "<linux/" "<sys/epoll.h>" "<sys/eventfd.h>" "<sys/signalfd.h>"
  "<sys/timerfd.h>" "<sys/inotify.h>" "<sys/prctl.h>" "<sys/syscall.h>"
  "<sys/auxv.h>" "<sys/sendfile.h>" "<sys/sysinfo.h>" "<endian.h>"
  "<byteswap.h>" "<malloc.h>")

if(NOT FILES)
  if(NOT ROOT)
    message(FATAL_ERROR "give -DROOT=<source tree> or -DFILES=<files>")
  endif()
  set(FILES "")
  foreach(dir platform vrpn analog_client console_driver tools benchmarks bindings)
    file(GLOB_RECURSE found "${ROOT}/${dir}/*_posix.*")
    list(APPEND FILES ${found})
  endforeach()
  file(GLOB found "${ROOT}/platform/src/posix/*")
  list(APPEND FILES ${found})
  list(REMOVE_DUPLICATES FILES)
endif()

set(found_names "")
set(failures 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  foreach(name IN LISTS linux_only_names)
    if(text MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
      message("${file}: ${name}")
      list(APPEND found_names "${name}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  foreach(piece IN LISTS linux_only_texts)
    string(FIND "${text}" "${piece}" at)
    if(at GREATER_EQUAL 0)
      message("${file}: ${piece}")
      list(APPEND found_names "${piece}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH FILES count)
if(failures GREATER 0)
  list(REMOVE_DUPLICATES found_names)
  list(SORT found_names)
  string(REPLACE ";" " " found_names "${found_names}")
  message("Linux only: ${found_names}")
  message(FATAL_ERROR "${failures} Linux-only use(s) in the POSIX files (${count} looked at)")
endif()
message("${count} POSIX files, nothing Linux-only")
