// memory-access-cost: what one guest load and one guest store to RAM cost in
// the CPU emulator the simulator is built on, measured on the bare engine
// (no hooks, no device models), so that the simulator's own speed can be read
// against it.
//
// Three loops of the same shape run on a Cortex-M3 with RAM at 0x20000000:
//   mov r2, r2 / ldr r2, [r1] / str r2, [r1], then subs r0, #1; bne.
// The cost of an access is (loop time - plain loop time) / iterations. Each
// loop runs several times and the median is printed.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::uint32_t kFlash = 0x00000000;
constexpr std::uint32_t kRam = 0x20000000;
constexpr std::uint32_t kSize = 0x10000;
constexpr std::uint32_t kIterations = 5'000'000;
constexpr int kRepeats = 5;

// Thumb halfwords: <body>; subs r0, #1; bne <body>; b .
std::array<std::uint16_t, 4> loop_with(std::uint16_t body) { return {body, 0x3801, 0xD1FC, 0xE7FE}; }

void check(uc_err err, const char* what) {
  if (err == UC_ERR_OK) return;
  std::fprintf(stderr, "memory-access-cost: %s: %s\n", what, uc_strerror(err));
  std::exit(1);
}

double run_once(std::uint16_t body) {
  uc_engine* uc = nullptr;
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "uc_open");
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "cpu model");
  check(uc_mem_map(uc, kFlash, kSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
  check(uc_mem_map(uc, kRam, kSize, UC_PROT_READ | UC_PROT_WRITE), "map RAM");
  const auto code = loop_with(body);
  check(uc_mem_write(uc, kFlash, code.data(), sizeof code), "load code");
  std::uint32_t count = kIterations, address = kRam + 0x100, value = 0x5A5A5A5A;
  check(uc_reg_write(uc, UC_ARM_REG_R0, &count), "r0");
  check(uc_reg_write(uc, UC_ARM_REG_R1, &address), "r1");
  check(uc_reg_write(uc, UC_ARM_REG_R2, &value), "r2");
  const auto start = std::chrono::steady_clock::now();
  check(uc_emu_start(uc, kFlash | 1u, kFlash + 6, 0, 0), "run");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uc_close(uc);
  return wall;
}

double median_ns_per_iteration(std::uint16_t body) {
  std::vector<double> t;
  for (int n = 0; n < kRepeats; ++n) t.push_back(run_once(body) * 1e9 / kIterations);
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  unsigned major = 0, minor = 0;
  uc_version(&major, &minor);
  const double plain = median_ns_per_iteration(0x4612);  // mov r2, r2
  const double load = median_ns_per_iteration(0x680A);   // ldr r2, [r1]
  const double store = median_ns_per_iteration(0x600A);  // str r2, [r1]
  std::printf("unicorn %u.%u, Cortex-M3, %u iterations per loop, medians of %d runs\n\n", major, minor,
              kIterations, kRepeats);
  std::printf("loop body       ns per iteration   ns per access\n");
  std::printf("mov r2, r2      %16.2f   %13s\n", plain, "-");
  std::printf("ldr r2, [r1]    %16.2f   %13.2f\n", load, load - plain);
  std::printf("str r2, [r1]    %16.2f   %13.2f\n", store, store - plain);
  std::printf("\na RAM store costs %.0fx a RAM load\n", (store - plain) / std::max(load - plain, 0.01));
}
