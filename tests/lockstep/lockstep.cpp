#include "lockstep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orlix::lockstep {
namespace {

std::string hex(std::uint32_t v, int digits = 8) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

void write_code(Engine& e, std::uint32_t address, const Group& g) {
  std::uint8_t* p = e.code() + (address - kCodeBase);
  for (const auto& insn : g.instructions)
    for (unsigned h = 0; h < insn.size / 2; ++h) {
      *p++ = static_cast<std::uint8_t>(insn.hw[h]);
      *p++ = static_cast<std::uint8_t>(insn.hw[h] >> 8);
    }
}

void apply_patches(Engine& e, const Group& g) {
  for (const auto& patch : g.patches) std::memcpy(e.data() + (patch.address - kDataBase), &patch.value, 4);
}

std::string listing(const Group& g, std::uint32_t address) {
  std::string s;
  for (const auto& insn : g.instructions) {
    s += "  0x" + hex(address) + ": " + hex(insn.encoding(), insn.size * 2) + "  " + disassemble(insn, address) + "\n";
    address += insn.size;
  }
  return s;
}

}  // namespace

Lockstep::Lockstep(Engine& reference, Engine& ours, std::uint64_t seed, Granularity granularity)
    : ref_(reference), ours_(ours), seed_(seed), granularity_(granularity), rng_(seed) {
  // Literal loads and PC-relative tables read the code window: fill it too.
  for (std::uint32_t i = 0; i < kCodeSize; ++i) ref_.code()[i] = static_cast<std::uint8_t>(rng_.u32());
  for (std::uint32_t i = 0; i < kDataSize; ++i) ref_.data()[i] = static_cast<std::uint8_t>(rng_.u32());
  std::memcpy(ours_.code(), ref_.code(), kCodeSize);
  std::memcpy(ours_.data(), ref_.data(), kDataSize);
  ref_.flush_code();
  ours_.flush_code();
}

CoreRegs Lockstep::random_regs(const CoreRegs& previous) {
  CoreRegs regs = previous;
  Generator values(rng_, regs);
  if (rng_.chance(4)) {
    for (unsigned i = 0; i < 15; ++i) regs.r[i] = values.operand();
  } else {
    for (unsigned k = 0; k < 2; ++k) regs.r[rng_.below(15)] = values.operand();
  }
  regs.r[13] = kDataBase + 4 * rng_.below(kDataSize / 4 + 1);  // the SP stays word aligned
  if (rng_.chance(2)) regs.xpsr = rng_.bits(5) << 27;
  regs.xpsr = (regs.xpsr & 0xF8000000u) | kXpsrT;  // no IT block open: groups start one themselves

  return regs;
}

std::string Lockstep::compare(const Group& group, const std::string& when, std::uint32_t address,
                              const CoreRegs& before, const std::string& ref_error, const std::string& our_error) {
  std::string diff;
  // The same exception on both is a match only where the group raises one.
  if (ref_error != our_error || (!ref_error.empty() && !group.faults)) {
    if (!ref_error.empty()) diff += "  reference: " + ref_error + "\n";
    if (!our_error.empty()) diff += "  ours: " + our_error + "\n";
  }
  if (group.faults && ref_error.empty()) diff += "  reference: no exception\n";
  if (group.faults && our_error.empty()) diff += "  ours: no exception\n";
  const CoreRegs want = ref_.regs(), got = ours_.regs();
  diff += differences(want, got);
  unsigned shown = 0;
  for (std::uint32_t i = 0; i < kDataSize; ++i) {
    if (ref_.data()[i] == ours_.data()[i]) continue;
    if (shown++ < 8)
      diff += "  memory 0x" + hex(kDataBase + i) + ": reference " + hex(ref_.data()[i], 2) + ", ours " +
              hex(ours_.data()[i], 2) + "\n";
  }
  if (shown > 8) diff += "  ... " + std::to_string(shown) + " bytes differ in all\n";
  if (diff.empty()) return {};
  return std::string("class ") + cls_->name + ", seed 0x" + hex(static_cast<std::uint32_t>(seed_ >> 32)) +
         hex(static_cast<std::uint32_t>(seed_)) + ", group " + std::to_string(group_index_) + ", " + when +
         " of\n" + listing(group, address) + "before:\n" + describe(before) + "reference after:\n" + describe(want) +
         "differences:\n" + diff;
}

StreamReport Lockstep::run(const EncodingClass& cls, unsigned groups, unsigned max_mismatches, bool unprivileged) {
  StreamReport report;
  cls_ = &cls;
  CoreRegs regs = ref_.regs();
  if (unprivileged) {
    // The program drops privilege itself (MSR CONTROL, R0 with R0 = 1): unicorn
    // keeps its privilege for translated code unchanged when CONTROL is
    // written from outside.
    static constexpr std::uint32_t kAt = kCodeStart - 4;
    regs.r[0] = 1;
    regs.r[15] = kAt;
    regs.xpsr = kXpsrT;
    for (Engine* e : {&ref_, &ours_}) {
      const std::uint8_t msr_control_r0[4] = {0x80, 0xF3, 0x14, 0x88};
      std::memcpy(e->code() + (kAt - kCodeBase), msr_control_r0, 4);
      e->code_written(kAt, 4);
      e->set_regs(regs);
      if (std::string error = e->step(1); !error.empty()) {
        report.mismatches.push_back(std::string(e->name()) + ": dropping privilege: " + error);
        return report;
      }
    }
    regs = ref_.regs();
  }
  for (group_index_ = 0; group_index_ < groups; ++group_index_) {
    regs = random_regs(regs);
    Generator gen(rng_, regs);
    const Group group = gen.generate(cls);
    if (const char* why = reference_deviation(group, regs)) {
      ++report.skipped[why];
      continue;
    }
    if (next_code_ + group.size() > kCodeEnd) {
      next_code_ = kCodeStart;
      ref_.flush_code();
      ours_.flush_code();
    }
    const std::uint32_t address = next_code_;
    next_code_ += group.size();
    regs.r[15] = address;
    regs.xpsr |= (group.it_state & 3u) << 25 | (group.it_state >> 2) << 10;
    // What follows the group (older code, or the random fill) is never run:
    // a run stops at the group's end whatever is there.
    const bool runs = granularity_ == Granularity::Group;
    const std::uint32_t end = address + group.size();
    for (Engine* e : {&ref_, &ours_}) {
      write_code(*e, address, group);
      e->code_written(address, group.size());
      apply_patches(*e, group);
      e->set_regs(regs);
    }
    const CoreRegs before = regs;
    // Step by step, an IT block is compared at its end (the reference cannot
    // stop inside one) and any other group after each instruction. As one run,
    // a group is compared at its end, and runs twice from the same state:
    // first from freshly written code, decoded as it runs, then again through
    // the records the first run decoded (the path a loop's body takes).
    const bool block = group.it_block || group.it_state != 0;
    const bool whole = runs || block;
    const auto count = static_cast<unsigned>(group.instructions.size());
    std::vector<std::uint8_t> data_before;
    if (runs) data_before.assign(ref_.data(), ref_.data() + kDataSize);
    for (unsigned i = 0; i < (runs ? 2 : block ? 1 : count); ++i) {
      std::string ref_error, our_error, when;
      if (runs) {
        if (i == 1)
          for (Engine* e : {&ref_, &ours_}) {
            std::memcpy(e->data(), data_before.data(), kDataSize);
            e->set_regs(before);
          }
        ref_error = ref_.run_group(count, end, true, block);
        our_error = ours_.run_group(count, end, ref_.regs().r[15] == end, block);
        when = i == 0 ? "run as one from freshly written code, " : "run as one again through its decoded records, ";
      } else {
        ref_error = block ? ref_.step_it_block(count, end) : ref_.step(1);
        our_error = block ? ours_.step_it_block(count, end) : ours_.step(1);
      }
      report.instructions += whole ? count : 1;
      when += "after instruction " + std::to_string(whole ? count - 1 : i);
      std::string mismatch = compare(group, when, address, before, ref_error, our_error);
      if (mismatch.empty()) continue;
      report.mismatches.push_back(std::move(mismatch));
      if (report.mismatches.size() >= max_mismatches) return report;
      // Go on from the reference's state.
      std::memcpy(ours_.data(), ref_.data(), kDataSize);
      ours_.set_regs(ref_.regs());
      if (runs || !ref_error.empty()) break;
    }
    regs = ref_.regs();
  }
  return report;
}

std::uint64_t stream_seed(std::uint64_t fallback) {
  const char* s = std::getenv("ORLIX_LOCKSTEP_SEED");
  return s ? std::strtoull(s, nullptr, 0) : fallback;
}

unsigned stream_groups(unsigned fallback) {
  const char* s = std::getenv("ORLIX_LOCKSTEP_GROUPS");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 0)) : fallback;
}

unsigned stream_mismatches(unsigned fallback) {
  const char* s = std::getenv("ORLIX_LOCKSTEP_MISMATCHES");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 0)) : fallback;
}

}  // namespace orlix::lockstep
