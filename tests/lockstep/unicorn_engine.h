// The reference back end: bare unicorn (its Cortex-M3 model), the two
// sandbox windows mapped onto host arrays, no hooks but the ones that catch
// an exception or a stray access.
#pragma once

#include <optional>
#include <vector>

#include "engine.h"

struct uc_struct;

namespace orlix::lockstep {

class UnicornEngine final : public Engine {
 public:
  UnicornEngine();
  ~UnicornEngine() override;
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;

  const char* name() const override { return "unicorn"; }
  std::uint8_t* code() override { return code_.data(); }
  std::uint8_t* data() override { return data_.data(); }
  void code_written(std::uint32_t address, std::uint32_t size) override;
  void set_regs(const CoreRegs& regs) override;
  CoreRegs regs() override;
  std::string step(unsigned count) override;
  // Unicorn's instruction count is no measure inside an IT block (it counts
  // the block as one instruction up to the end of a translated block, and
  // skips the instructions whose condition failed): the block runs until an
  // instruction outside it, one at or before the last one started (its last
  // instruction branched back into it), or one more than `count`, is about
  // to start.
  std::string step_it_block(unsigned count, std::uint32_t end) override;

  void on_interrupt(std::uint32_t intno) { interrupt_ = intno; }
  void on_code(std::uint32_t address);
  void on_invalid(std::uint32_t address, bool fetch) {
    invalid_ = address;
    invalid_fetch_ = fetch;
  }

 private:
  uc_struct* uc_ = nullptr;
  std::vector<std::uint8_t> code_, data_;
  std::optional<std::uint32_t> interrupt_, invalid_;
  bool invalid_fetch_ = false;
  // While an IT block runs: its bounds, the last instruction it started, and
  // the instructions it may start.
  bool bounded_ = false;
  std::uint32_t low_ = 0, high_ = 0, last_ = 0;
  unsigned budget_ = 0;
};

}  // namespace orlix::lockstep
