#include "observe/instruction_trace.h"

#include <capstone/capstone.h>

#include "arm/instruction.h"

#include <cinttypes>
#include <cstdio>

namespace orlix::sim {
namespace {

constexpr const char* kNames[core_reg::kCount] = {"r0",  "r1",  "r2",   "r3",   "r4",      "r5",      "r6",  "r7",
                                                  "r8",  "r9",  "r10",  "r11",  "r12",     "sp",      "lr",  "pc",
                                                  "xpsr", "msp", "psp", "primask", "basepri", "faultmask", "control"};

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
  return buf;
}

// "33 (IRQ 17)", "3 (HardFault)".
std::string exception_label(int exception) {
  static constexpr const char* kSystem[16] = {"",        "Reset", "NMI",   "HardFault", "MemManage", "BusFault",
                                              "UsageFault", "",   "",      "",          "",          "SVCall",
                                              "DebugMonitor", "", "PendSV", "SysTick"};
  std::string name = exception >= 16 ? "IRQ " + std::to_string(exception - 16)
                                     : exception > 0 && exception < 16 ? kSystem[exception] : "";
  return std::to_string(exception) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

const char* InstructionTrace::register_name(int n) { return n >= 0 && n < core_reg::kCount ? kNames[n] : "?"; }

InstructionTrace::InstructionTrace(std::ostream& out, const Image& image, std::uint64_t limit, Keep keep)
    : out_(out), image_(image), limit_(limit), keep_(keep) {
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) == CS_ERR_OK) handle_ = h;
}

InstructionTrace::~InstructionTrace() {
  if (handle_) {
    csh h = handle_;
    cs_close(&h);
  }
}

void InstructionTrace::start(const Registers& regs, Cycles now) {
  regs_ = regs;
  out_ << "# cycle pc encoding instruction ; registers changed (each line's values after it)\n";
  if (keep_ == Keep::First) {
    write_start(regs, now);
  } else {
    base_ = regs;
    base_now_ = now;
  }
}

void InstructionTrace::write_start(const Registers& regs, Cycles now) {
  out_ << "# " << now << " start:";
  for (int n = 0; n < core_reg::kCount; ++n) out_ << ' ' << kNames[n] << '=' << hex32(regs[n]);
  out_ << '\n';
}

const std::string& InstructionTrace::disassemble(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2) {
  const std::uint64_t key = (std::uint64_t{pc} << 32) | (std::uint64_t{hw1} << 16) | hw2;
  auto it = text_.find(key);
  if (it != text_.end()) return it->second;
  char head[40];
  if (arm::is_wide(hw1)) {
    std::snprintf(head, sizeof head, "0x%08" PRIX32 " %04X %04X ", pc, hw1, hw2);
  } else {
    std::snprintf(head, sizeof head, "0x%08" PRIX32 " %04X      ", pc, hw1);
  }
  std::string text = "(undecoded)";
  if (handle_) {
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(hw1), static_cast<std::uint8_t>(hw1 >> 8),
                             static_cast<std::uint8_t>(hw2), static_cast<std::uint8_t>(hw2 >> 8)};
    cs_insn* insn = nullptr;
    if (cs_disasm(handle_, bytes, arm::is_wide(hw1) ? 4 : 2, pc, 1, &insn) == 1) {
      text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
    }
    if (insn) cs_free(insn, 1);
  }
  const Symbol* s = image_.function_at(pc);
  if (s && pc - s->address < s->size) text += "  <" + image_.describe(pc) + ">";
  return text_.emplace(key, head + text).first->second;
}

std::string InstructionTrace::format(const Retired& r) {
  char cycle[24];
  std::snprintf(cycle, sizeof cycle, "%10llu ", static_cast<unsigned long long>(r.now));
  std::string line = cycle + disassemble(r.pc, r.hw1, r.hw2);
  if (!r.executed) line += " (condition failed)";
  return line;
}

void InstructionTrace::diff(const Registers& after, std::uint32_t fallthrough) {
  changed_.clear();
  for (int n = 0; n < core_reg::kCount; ++n) {
    if (after[n] == regs_[n] && n != core_reg::kPc) continue;
    if (n == core_reg::kPc && after[n] == fallthrough) continue;
    changed_.push_back({static_cast<std::uint8_t>(n), after[n]});
  }
  regs_ = after;
}

void InstructionTrace::write(const Event& e, std::span<const Change> changes) {
  std::string line;
  switch (e.kind) {
    case Event::Kind::Instruction:
      line = format({e.a, e.hw1, e.hw2, e.executed, e.now});
      if (!changes.empty() && line.size() < 72) line.resize(72, ' ');
      break;
    case Event::Kind::Skipped:
      line = "# " + std::to_string(e.now) + " loop " + hex32(e.a) + " to " + hex32(e.b) + ": " + std::to_string(e.n) +
             " more passes, " + std::to_string(e.instructions) + " instructions, each pass the same as the one above";
      break;
    case Event::Kind::Entered:
      line = "# " + std::to_string(e.now) + " exception " + exception_label(static_cast<int>(e.n)) +
             " entered, return address " + hex32(e.a);
      break;
    case Event::Kind::Returned:
      line = "# " + std::to_string(e.now) + " exception " + exception_label(static_cast<int>(e.n)) + " returned";
      break;
  }
  // Exception lines always carry the separator, an instruction's only with changes.
  if (!changes.empty() || e.kind == Event::Kind::Entered || e.kind == Event::Kind::Returned) line += " ;";
  for (const Change& c : changes) {
    line += ' ';
    line += kNames[c.reg];
    line += '=';
    line += hex32(c.value);
  }
  line += '\n';
  out_ << line;
}

void InstructionTrace::record(const Event& e) {
  if (keep_ == Keep::First) {
    // Lines up to the limit; an exception's, while it is not reached.
    // Past the limit, retired() and the exceptions' calls write nothing and
    // come not here; a skipped passes' line is written while it is not reached.
    const bool shown = e.kind != Event::Kind::Skipped || count_ < limit_;
    count_ += e.instructions;
    if (!shown) return;
    write(e, changed_);
    if (e.kind == Event::Kind::Instruction || e.kind == Event::Kind::Skipped) written_ = count_;
    return;
  }
  count_ += e.instructions;
  events_.push_back(e);
  events_.back().changes = static_cast<std::uint32_t>(changed_.size());
  changes_.insert(changes_.end(), changed_.begin(), changed_.end());
  // The shortest run of lines, to the last, that holds `limit` instructions.
  while (events_.size() > 1 && count_ - base_count_ - events_.front().instructions >= limit_) {
    const Event& first = events_.front();
    for (std::uint32_t k = 0; k < first.changes; ++k) {
      base_[changes_.front().reg] = changes_.front().value;
      changes_.pop_front();
    }
    base_now_ = first.now;
    base_count_ += first.instructions;
    events_.pop_front();
  }
}

void InstructionTrace::retired(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2, bool executed, Cycles now,
                               const Registers& after) {
  recent_.push_back({pc, hw1, hw2, executed, now});
  if (recent_.size() > kRecent) recent_.pop_front();
  if (past_limit(1)) {
    if (++count_ == limit_ + 1) out_ << "# limit of " << limit_ << " instructions reached: the trace ends here\n";
    regs_ = after;
    return;
  }
  diff(after, pc + (arm::is_wide(hw1) ? 4 : 2));
  record({Event::Kind::Instruction, executed, hw1, hw2, pc, 0, 0, 1, now, 0});
}

void InstructionTrace::skipped(const SkippedPasses& s, Cycles now) {
  changed_.clear();
  record({Event::Kind::Skipped, true, 0, 0, s.body.front(), s.body.back(), s.passes, s.passes * s.body.size(), now, 0});
}

void InstructionTrace::exception_entered(int exception, std::uint32_t return_address, Cycles now,
                                         const Registers& after) {
  if (past_limit(0)) {
    regs_ = after;
    return;
  }
  diff(after, ~0u);
  record({Event::Kind::Entered, true, 0, 0, return_address, 0, static_cast<std::uint64_t>(exception), 0, now, 0});
}

void InstructionTrace::exception_returned(int exception, Cycles now, const Registers& after) {
  if (past_limit(0)) {
    regs_ = after;
    return;
  }
  diff(after, ~0u);
  record({Event::Kind::Returned, true, 0, 0, 0, 0, static_cast<std::uint64_t>(exception), 0, now, 0});
}

void InstructionTrace::finish(Cycles now) {
  if (keep_ == Keep::Last) {
    if (base_count_ > 0) out_ << "# the first " << base_count_ << " instructions are not kept (--itrace-keep last)\n";
    write_start(base_, base_now_);
    auto change = changes_.begin();
    for (const Event& e : events_) {
      const std::vector<Change> of_event(change, change + e.changes);
      write(e, of_event);
      change += e.changes;
    }
  }
  out_ << "# " << now << " end after " << count_ << " instructions\n";
  out_.flush();
}

std::string InstructionTrace::kept() const {
  const std::uint64_t held = keep_ == Keep::First ? written_ : count_ - base_count_;
  if (held >= count_) return "all " + std::to_string(count_) + " instructions";
  return std::string(keep_ == Keep::First ? "the first " : "the last ") + std::to_string(held) + " of " +
         std::to_string(count_) + " instructions";
}

std::vector<std::string> InstructionTrace::recent() {
  std::vector<std::string> out;
  for (const Retired& r : recent_) out.push_back(format(r));
  return out;
}

}  // namespace orlix::sim
