// Semihosting calls a hostile or broken program makes: reads into the
// vector table and past the end of RAM, heap information into flash, an
// operation nobody defined, many times over. It then checks that flash is
// as it was and that the input is still there, and exits with status 0.
#include <stdint.h>

enum { SYS_WRITE0 = 0x04, SYS_READ = 0x06, SYS_READC = 0x07, SYS_HEAPINFO = 0x16, SYS_EXIT_EXTENDED = 0x20 };
enum { UNDEFINED_OPERATION = 0x0B };
#define ADP_STOPPED_APPLICATION_EXIT 0x20026u
#define RAM_END 0x20002000u

static uint32_t semihost(uint32_t op, const void* arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

static void say(const char* s) { semihost(SYS_WRITE0, s); }

extern uint32_t __stack[];
void reset(void);
__attribute__((section(".vectors"), used)) static const void* const vectors[2] = {__stack, reset};

// Where HEAPINFO is told to write: the address of a block in flash.
static const uint32_t* const block_in_flash = (const uint32_t*)vectors;

void reset(void) {
  const uint32_t sp = (uint32_t)vectors[0], pc = (uint32_t)vectors[1];
  const uint32_t into_flash[3] = {0, 0x00000000, 8};
  const uint32_t past_ram[3] = {0, RAM_END - 2, 4};
  say(semihost(SYS_READ, into_flash) == 0xFFFFFFFFu ? "read into flash: refused\n" : "read into flash: done\n");
  say(semihost(SYS_READ, past_ram) == 0xFFFFFFFFu ? "read past RAM: refused\n" : "read past RAM: done\n");
  say(semihost(SYS_HEAPINFO, &block_in_flash) == 0xFFFFFFFFu ? "heap info into flash: refused\n"
                                                            : "heap info into flash: done\n");
  for (int n = 0; n < 1000; ++n) semihost(UNDEFINED_OPERATION, 0);
  say((uint32_t)vectors[0] == sp && (uint32_t)vectors[1] == pc ? "vector table intact\n" : "vector table changed\n");
  const char first[2] = {(char)semihost(SYS_READC, 0), 0};
  say("first byte of input: ");
  say(first);
  say("\n");
  const uint32_t status[2] = {ADP_STOPPED_APPLICATION_EXIT, 0};
  semihost(SYS_EXIT_EXTENDED, status);
  for (;;) {
  }
}
