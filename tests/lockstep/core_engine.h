// Our core (sim/arm) on the sandbox: the code window as a direct region, the
// data window as another (host memory, the core's inline paths) or behind the
// memory port (as a device's registers are: the core's slow paths), a port
// that refuses every other address, no exception model (a fault stops the
// step or run and is reported). step() goes through the core's step(), the
// debug loop; run_group() through run(), the loop every run without debug
// points or observer takes.
#pragma once

#include <vector>

#include "arm/core.h"
#include "engine.h"

namespace orlix::lockstep {

enum class DataPath { Direct, Port };

class CoreEngine final : public Engine {
 public:
  explicit CoreEngine(DataPath data = DataPath::Direct);

  const char* name() const override { return "ours"; }
  std::uint8_t* code() override { return code_.data(); }
  std::uint8_t* data() override { return data_.data(); }
  void code_written(std::uint32_t address, std::uint32_t size) override { core_.invalidate_code(address, size); }
  void set_regs(const CoreRegs& regs) override;
  CoreRegs regs() override;
  std::string step(unsigned count) override;
  std::string run_group(unsigned count, std::uint32_t end, bool to_end, bool block) override;

 private:
  // The data window when it is not a direct region (`data` set), nothing else.
  class Port final : public sim::arm::MemoryPort {
   public:
    sim::arm::AccessResult read(const sim::arm::Access& a, std::uint32_t& value) override;
    sim::arm::AccessResult write(const sim::arm::Access& a, std::uint32_t value) override;
    std::uint8_t* data = nullptr;
    std::vector<std::uint32_t> refused;
  };

  // What ended a step or run: empty if it was `expected`.
  std::string stopped(const sim::StopReason& stop, sim::StopReason::Kind expected);

  std::vector<std::uint8_t> code_, data_;
  sim::arm::CoreState state_;
  Port port_;
  sim::arm::Core core_;
};

}  // namespace orlix::lockstep
