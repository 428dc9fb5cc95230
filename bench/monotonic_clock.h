/* The clock the benchmark's C programs time with: monotonic, in nanoseconds. */
#ifndef WENDREL_BENCH_MONOTONIC_CLOCK_H
#define WENDREL_BENCH_MONOTONIC_CLOCK_H

#include <time.h>

static inline long long now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

#endif
