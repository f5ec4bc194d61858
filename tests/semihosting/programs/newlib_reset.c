// The vector table and reset handler of a program on newlib's semihosting
// run-time: initialised data copied from flash to RAM, then the run-time's
// own start-up (_start: zero-initialised data, the stack from the heap
// information, the command line, main, exit).
#include <stdint.h>

extern uint32_t __data_start[], __data_end[], __data_load[], __stack[];
extern void _start(void);

void reset(void) {
  for (uint32_t *to = __data_start, *from = __data_load; to < __data_end;) *to++ = *from++;
  _start();
}

__attribute__((section(".vectors"), used)) static const void* const vectors[2] = {__stack, reset};
