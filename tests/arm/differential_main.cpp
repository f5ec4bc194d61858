// The translator's differential test for a given time: random programs
// (differential.h) from consecutive seeds, each run translated and
// interpreted, until the time is up or one differs (printed, with its seed;
// the run fails). --seed S --seconds 0 runs seed S alone.
//   translation-differential [--seconds N] [--seed FIRST] [--cycles PER_PROGRAM]
//   translation-differential --list SEED   (the program's code)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "differential.h"

int main(int argc, char** argv) {
  using namespace orlix::sim::arm;
  using namespace orlix::sim::arm::differential;
  double seconds = 60;
  std::uint64_t seed = std::random_device{}() | static_cast<std::uint64_t>(std::random_device{}()) << 32;
  Cycles cycles = 200'000;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    const char* v = k + 1 < argc ? argv[k + 1] : nullptr;
    if (a == "--help") {
      std::printf("usage: %s [--seconds N] [--seed FIRST] [--cycles PER_PROGRAM] | --list SEED\n", argv[0]);
      return 0;
    }
    if (a == "--list" && v) {
      const Program p = random_program(std::strtoull(v, nullptr, 0));
      std::printf("%s", listing(p, p.instructions.begin()->first, 0, static_cast<unsigned>(p.instructions.size())).c_str());
      return 0;
    }
    if (!v || (a != "--seconds" && a != "--seed" && a != "--cycles")) {
      std::fprintf(stderr, "%s: unknown option or missing value: %s\n", argv[0], a.c_str());
      return 2;
    }
    if (a == "--seconds") seconds = std::strtod(v, nullptr);
    if (a == "--seed") seed = std::strtoull(v, nullptr, 0);
    if (a == "--cycles") cycles = std::strtoull(v, nullptr, 0);
    ++k;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t first = seed;
  std::uint64_t programs = 0;
  do {
    if (const auto d = check(seed, cycles)) {
      std::printf("translation-differential: programs from seed %llu: %s\n", static_cast<unsigned long long>(first),
                  d->c_str());
      return 1;
    }
    ++seed;
    ++programs;
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds);
  std::printf("translation-differential: %llu programs (seeds %llu to %llu), translated and interpreted the same\n",
              static_cast<unsigned long long>(programs), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(seed - 1));
  return 0;
}
