#include "core_engine.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace orlix::lockstep {

using sim::arm::AccessResult;

static_assert(std::endian::native == std::endian::little, "the port copies the guest's little-endian values as they are");

namespace {

// Named as the reference's exceptions are (unicorn_engine.cpp).
std::string exception_name(const sim::StopReason& stop) {
  namespace cfsr = sim::cfsr;
  if (stop.exception == sim::exception::kSvcall) return "SVCall";
  if (stop.exception == sim::exception::kUsageFault) {
    if (stop.cfsr == cfsr::kUndefInstr) return "UsageFault UNDEFINSTR";
    if (stop.cfsr == cfsr::kNoCp) return "UsageFault NOCP";
    if (stop.cfsr == cfsr::kInvState) return "UsageFault INVSTATE";
    if (stop.cfsr == cfsr::kUnaligned) return "UsageFault UNALIGNED";
    if (stop.cfsr == cfsr::kDivByZero) return "UsageFault DIVBYZERO";
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "exception %d (CFSR bits 0x%08X, address 0x%08X) at 0x%08X", stop.exception,
                stop.cfsr, stop.address, stop.pc);
  return buf;
}

}  // namespace

AccessResult CoreEngine::Port::read(const sim::arm::Access& a, std::uint32_t& value) {
  if (data && a.address - kDataBase <= kDataSize - a.size) {
    value = 0;
    std::memcpy(&value, data + (a.address - kDataBase), a.size);
    return AccessResult::Ok;
  }
  refused.push_back(a.address);
  return AccessResult::BusError;
}

AccessResult CoreEngine::Port::write(const sim::arm::Access& a, std::uint32_t value) {
  if (data && a.address - kDataBase <= kDataSize - a.size) {
    std::memcpy(data + (a.address - kDataBase), &value, a.size);
    return AccessResult::Ok;
  }
  refused.push_back(a.address);
  return AccessResult::BusError;
}

CoreEngine::CoreEngine(DataPath data_path) : code_(kCodeSize), data_(kDataSize), core_(state_, port_) {
  std::vector<sim::arm::DirectRegion> regions{sim::arm::DirectRegion{kCodeBase, kCodeSize, code_.data(), false}};
  if (data_path == DataPath::Direct) {
    regions.push_back(sim::arm::DirectRegion{kDataBase, kDataSize, data_.data(), true});
  } else {
    port_.data = data_.data();
  }
  core_.set_direct_regions(std::move(regions));
  core_.set_timing(sim::Timing::Instructions);
}

void CoreEngine::set_regs(const CoreRegs& regs) {
  state_.r = regs.r;
  state_.r[15] &= ~1u;
  state_.set_xpsr(regs.xpsr);
  state_.primask = regs.primask & 1;
  state_.faultmask = regs.faultmask & 1;
  state_.basepri = static_cast<std::uint8_t>(regs.basepri);
  state_.set_control(regs.control);
}

CoreRegs CoreEngine::regs() {
  CoreRegs regs;
  regs.r = state_.r;
  regs.xpsr = state_.xpsr();
  regs.primask = state_.primask;
  regs.faultmask = state_.faultmask;
  regs.basepri = state_.basepri;
  regs.control = state_.control();
  return regs;
}

std::string CoreEngine::stopped(const sim::StopReason& stop, sim::StopReason::Kind expected) {
  using Kind = sim::StopReason::Kind;
  char buf[128];
  if (!port_.refused.empty()) {
    std::snprintf(buf, sizeof buf, "access outside the windows at 0x%08X", port_.refused.front());
    return buf;
  }
  if (stop.kind == Kind::Fault) return exception_name(stop);
  if (stop.kind == Kind::Bkpt) return "BKPT";
  if (stop.kind == expected) return {};
  std::snprintf(buf, sizeof buf, "stopped (kind %d, not %d) at 0x%08X", static_cast<int>(stop.kind),
                static_cast<int>(expected), stop.pc);
  return buf;
}

std::string CoreEngine::step(unsigned count) {
  port_.refused.clear();
  for (unsigned i = 0; i < count; ++i)
    if (std::string error = stopped(core_.step(), sim::StopReason::Kind::Step); !error.empty()) return error;
  return {};
}

// In Timing::Instructions every instruction takes one cycle, one whose
// condition failed in an IT block too: the cycle limit counts instructions.
// A group that runs to its end stops there (Until) with a cycle to spare;
// one that branched away stops at the limit, before the target's first
// instruction. (A branch to itself may wait out the limit without
// executing, as loop skip has it: it leaves the same state.)
std::string CoreEngine::run_group(unsigned count, std::uint32_t end, bool to_end, bool) {
  using Kind = sim::StopReason::Kind;
  port_.refused.clear();
  const std::uint64_t before = core_.instructions();
  const sim::StopReason stop = core_.run(core_.cycles() + count + (to_end ? 1 : 0), end);
  std::string error = stopped(stop, to_end ? Kind::Reached : Kind::TimeLimit);
  const std::uint64_t ran = core_.instructions() - before;
  if (error.empty() && to_end && ran != count) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "reached the end after %llu instructions, not %u",
                  static_cast<unsigned long long>(ran), count);
    error = buf;
  }
  return error;
}

}  // namespace orlix::lockstep
