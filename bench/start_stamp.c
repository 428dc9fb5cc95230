/* The benchmark's browser: at its first instruction it reads CLOCK_MONOTONIC, writes
 * "BROWSER-START <nanoseconds>\n" on standard output in one write, and exits with status 0.
 *
 * Built static and without the C library (-nostdlib -static), so that nothing runs between the
 * exec and the clock read: no dynamic loader, no C runtime start-up. The time it prints is when
 * the started program first ran. */
#include <stddef.h>

#if defined(__x86_64__)
static long system_call3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}
enum { kWrite = 1, kExit = 60, kClockGettime = 228 };
#elif defined(__aarch64__)
static long system_call3(long number, long a, long b, long c) {
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}
enum { kWrite = 64, kExit = 93, kClockGettime = 113 };
#else
#error "start_stamp: no system-call sequence for this processor"
#endif

struct timespec_words {
  long seconds;
  long nanoseconds;
};

static size_t put_decimal(char* out, unsigned long value) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

__attribute__((noreturn, used)) void start_stamp_main(void) {
  struct timespec_words now = {0, 0};
  system_call3(kClockGettime, 1 /* CLOCK_MONOTONIC */, (long)&now, 0);
  static const char kPrefix[] = "BROWSER-START ";
  char line[64];
  size_t length = 0;
  for (; kPrefix[length] != '\0'; ++length) line[length] = kPrefix[length];
  length += put_decimal(line + length, (unsigned long)now.seconds * 1000000000UL + (unsigned long)now.nanoseconds);
  line[length++] = '\n';
  system_call3(kWrite, 1, (long)line, (long)length);
  for (;;) system_call3(kExit, 0, 0, 0);
}

/* The entry point: align the stack as a call expects, then go to C. */
#if defined(__x86_64__)
__asm__(".globl _start\n_start:\n  xorl %ebp, %ebp\n  andq $-16, %rsp\n  call start_stamp_main\n");
#else
__asm__(".globl _start\n_start:\n  mov x29, #0\n  mov x30, #0\n  bl start_stamp_main\n");
#endif
