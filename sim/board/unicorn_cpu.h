// The unicorn back end of the Cortex-M3 core: unicorn's ARM emulation with
// the exception model that unicorn lacks.
//
// Memory: flash and RAM are plain memory (flash read/execute only: a store to
// it is a bus fault, as on the chip); peripherals are MMIO windows mapped by
// the Bus. No memory hooks are installed, only a hook for accesses that hit
// nothing (it costs nothing until such an access happens).
//
// Time: one core cycle per instruction (unicorn has no cycle counts, so
// Timing::Cycles counts as Timing::Instructions), plus 12 cycles per exception entry and
// 10 per return. A block hook counts the instructions of each translated block
// (decoded once and cached per block address) and charges them to the
// VirtualClock when the next block starts; due model events fire there, and
// pending interrupts are taken there, never inside a block. A block that is
// diverted (an interrupt is taken, or the run stops) has not executed and is
// not charged.
//
// Loop skip: a block that branches back to itself, passes the idempotence
// check of thumb::is_idempotent_loop and ran a full pass without touching a
// peripheral would repeat unchanged until the next event; the clock jumps
// over the passes that would run before that event, rounded up to whole
// passes, so that every event fires at the very block boundary it would fire
// at without the skip.
//
// Exceptions: entry pushes the eight-word frame (8-byte aligned, xPSR bit 9
// records the alignment), sets LR to EXC_RETURN (0xFFFFFFF9 from thread mode,
// 0xFFFFFFF1 nested), IPSR to the exception number and the PC to its vector;
// return is unicorn's exception-exit trap, where the frame is popped. Only the
// main stack is supported (the firmware never switches to the process stack).
// Faults: an access to nothing, a store to flash, an undefined instruction and
// the like raise the matching fault, escalated to HardFault when the
// configurable faults are disabled (as after reset); a fault at HardFault
// priority locks the core up.
//
// Debugger support, none of it changing the code. Breakpoints are checked by
// the block hook: one at a block's start stops the run before the block; one
// inside a block makes the block run again with unicorn's stop address there.
// A step runs to the next instruction's address, or to the next block when
// the instruction branches (or an exception is entered or returns). RAM
// watchpoints are memory hooks, and the bus reports accesses to watched
// peripheral registers through watch_hit(). A stop inside a block charges
// the instructions that ran, and the rest of the block is charged as a block
// of its own when the run resumes, so model events due inside that block
// fire there rather than at the block's end: a run with such stops may take
// an interrupt a few instructions earlier than one without. A watchpoint
// stops the run at the end of the translated block that made the access
// (the access and the instructions after it up to the next branch have run).
// No code hooks: with one installed, unicorn may run a block after
// uc_emu_stop from the block hook; and uc_emu_stop from inside an access may
// rewind the PC to the start of a block whose access has been made.
//
// PC of an access: inside an MMIO callback unicorn reports only the start of
// the block being executed; precise_pc() finds the load or store of that block
// whose address, computed from the current registers, is the one accessed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/cpu_backend.h"
#include "board/elf_image.h"
#include "scs/nvic.h"
#include "arm/thumb.h"
#include "clock/virtual_clock.h"

struct uc_struct;

namespace orlix::sim {

struct WatchHookData;

class UnicornCpu final : public CpuBackend {
 public:
  UnicornCpu(VirtualClock& clock, Nvic& nvic, MemoryRegion flash, MemoryRegion ram);
  ~UnicornCpu() override;

  const char* name() const override { return "unicorn"; }
  // The engine, for Bus::map: the peripheral windows are unicorn MMIO mappings.
  uc_struct* engine() const { return uc_; }
  // How the loop skip tells whether a pass touched a peripheral.
  void set_access_counter(const std::uint64_t* counter) { accesses_ = counter; }

  // Mapped with uc_mem_map_ptr, so that stacking and loading need no unicorn calls.
  std::uint8_t* flash_memory() override { return flash_mem_.data(); }
  std::uint8_t* ram_memory() override { return ram_mem_.data(); }
  std::uint8_t* host(std::uint32_t addr, std::uint32_t len) override;
  void flush_code() override;
  void flush_code(std::uint32_t addr, std::uint32_t len) override;
  void reset_core() override;

  CpuResult run(Cycles limit, std::optional<std::uint32_t> until = std::nullopt) override;
  void set_poll(RunPoll poll) override { poll_ = poll; }
  void set_loop_skip(bool on) override { loop_skip_ = on; }
  void set_timing(Timing) override {}

  std::uint32_t reg(int n) const override;
  void set_reg(int n, std::uint32_t value) override;

  std::uint32_t precise_pc(std::uint32_t access_address) override;
  void raise_imprecise_bus_fault(std::uint32_t address) override;
  int current_exception() const override { return active_.empty() ? 0 : active_.back().exception; }

  void set_breakpoints(const std::vector<std::uint32_t>& addresses) override;
  void set_ram_watchpoints(const std::vector<WatchRange>& ranges) override;
  void watch_hit(std::uint32_t address, bool write) override;
  CpuResult step(Cycles limit) override;
  void set_bkpt_handler(std::function<BkptAction(std::uint8_t imm, std::uint32_t pc)> h) override {
    bkpt_ = std::move(h);
  }

  // One cycle an instruction: the cycles skipped are the instructions.
  std::uint64_t instructions() const override { return instructions_ + skipped_; }
  std::uint64_t skipped_instructions() const override { return skipped_; }
  Cycles skipped_cycles() const override { return skipped_; }
  std::uint64_t exceptions_taken() const override { return exceptions_; }
  std::uint64_t interrupts_taken() const override { return interrupts_; }

  // Entry points of the unicorn hooks.
  void on_block(std::uint32_t address, std::uint32_t size);
  void on_interrupt(std::uint32_t intno);
  void on_invalid_access(std::uint32_t address);

 private:
  struct BlockInfo {
    std::uint32_t size = 0;
    std::uint16_t count = 0;
    bool loop = false;       // idempotent self-loop
    bool self_branch = false;
  };
  struct Active {
    int exception;
    std::uint32_t frame;  // where its frame was pushed
  };

  CpuResult run_slices(Cycles limit, std::optional<std::uint32_t> until);
  const BlockInfo& block_info(std::uint32_t address, std::uint32_t size);
  std::vector<thumb::Instruction> decode_block(std::uint32_t address, std::uint32_t size) const;
  int execution_priority() const;
  // Pushes the frame and enters `exception`; false if the frame or the vector
  // could not be accessed.
  bool enter_exception(int exception, std::uint32_t return_address);
  void return_from_exception();
  // Synchronous fault: true if the core goes on (in the handler).
  bool take_fault(int kind, std::uint32_t cfsr_bits, std::uint32_t return_address,
                  std::optional<std::uint32_t> address, CpuResult& lockup);
  std::uint32_t faulting_instruction(std::uint32_t block, std::uint32_t address);
  const std::vector<thumb::Instruction>& current_instructions();
  void stop_with(CpuResult r);
  std::uint32_t stacked_pc(const Active& a) const;
  // Charges the instructions of the current block before `address`.
  void charge_partial(std::uint32_t address);
  bool debug_stop(std::uint32_t address, std::uint32_t size);

  VirtualClock& clock_;
  Nvic& nvic_;
  MemoryRegion flash_, ram_;
  uc_struct* uc_ = nullptr;
  std::vector<std::uint8_t> flash_mem_, ram_mem_;

  std::vector<BlockInfo> flash_blocks_;  // by halfword index in flash
  std::unordered_map<std::uint32_t, BlockInfo> other_blocks_;
  std::vector<Active> active_;

  Cycles limit_ = 0;
  Cycles pending_cycles_ = 0;   // of the block now executing, charged at the next block
  std::uint64_t pending_instructions_ = 0;
  std::uint32_t current_block_ = 0, current_size_ = 0;
  std::uint32_t decoded_block_ = 1, decoded_size_ = 0;  // what decoded_ holds
  std::vector<thumb::Instruction> decoded_;
  int last_match_ = -1;  // index in decoded_ of the last access attributed in this block
  std::uint32_t last_block_ = 1;  // odd: no block
  std::uint64_t last_access_count_ = 0, last_poll_count_ = 0;
  const std::uint64_t* accesses_ = nullptr;
  RunPoll poll_;
  bool loop_skip_ = true;
  std::optional<CpuResult> stop_;
  std::optional<std::uint32_t> invalid_address_;
  std::optional<std::uint32_t> imprecise_fault_;
  std::optional<std::uint32_t> pending_intno_;

  std::vector<std::uint32_t> breakpoints_;  // sorted
  std::vector<std::size_t> watch_hooks_;
  std::vector<std::unique_ptr<WatchHookData>> watch_data_;
  std::uint32_t skip_breakpoint_ = 1;  // odd: none; the breakpoint a run resumes from
  std::uint32_t inner_until_ = 1;      // odd: none; a breakpoint inside a block, run up to
  bool restart_ = false;               // run the current block again (to inner_until_)
  bool stepping_ = false;
  int step_blocks_ = 0;                // blocks begun in this step
  std::optional<std::pair<std::uint32_t, bool>> watch_hit_;
  std::function<BkptAction(std::uint8_t, std::uint32_t)> bkpt_;

  std::uint64_t instructions_ = 0;
  Cycles skipped_ = 0;
  std::uint64_t exceptions_ = 0, interrupts_ = 0;
};

}  // namespace orlix::sim
