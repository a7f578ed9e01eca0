// The browser has no processor affinity. pitool asks for it only to size a run of many files,
// which the picture page never starts (it hands pitool one file at a time); the answer "not
// known" makes it count the processors instead.
#include <sched.h>

#include <cerrno>

extern "C" {

int sched_getaffinity(pid_t, size_t, cpu_set_t*) {
  errno = ENOSYS;
  return -1;
}

int __sched_cpucount(size_t, const cpu_set_t*) {
  return 0;
}

}  // extern "C"
