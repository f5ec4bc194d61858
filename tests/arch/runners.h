// Running an architecture program to its stopping place (arch_done) and
// reading its result words, on QEMU's mps2-an385 through gdb's batch mode, or
// on our board through the Board library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace arch {

struct ProgramRun {
  bool reached_done = false;
  bool locked_up = false;  // the core locked up (QEMU ends itself there, so no words then)
  std::string how;         // when it did not: what happened instead, for a person
  std::uint32_t pc = 0;
  std::vector<std::uint32_t> words;
};

// Path of the built program `name` (the build's test-images/arch folder, or
// ARCH_IMAGE_DIR from the environment).
std::string program_path(const std::string& name);

// QEMU and gdb-multiarch as the build found them; empty when not installed.
std::string qemu_path();
std::string gdb_path();
ProgramRun run_on_qemu(const std::string& elf);

// `cycles` of virtual time at most.
ProgramRun run_on_board(const std::string& elf, orlix::sim::Cycles cycles = 16'000'000);

}  // namespace arch
