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

InstructionTrace::InstructionTrace(std::ostream& out, const Image& image, std::uint64_t limit)
    : out_(out), image_(image), limit_(limit) {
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
  out_ << "# cycle pc encoding instruction ; registers changed (each line's values after it)\n# " << now
       << " start:";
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

std::string InstructionTrace::changes(const Registers& after, std::uint32_t fallthrough) {
  std::string out;
  for (int n = 0; n < core_reg::kCount; ++n) {
    if (after[n] == regs_[n] && n != core_reg::kPc) continue;
    if (n == core_reg::kPc && after[n] == fallthrough) continue;
    out += ' ';
    out += kNames[n];
    out += '=';
    out += hex32(after[n]);
  }
  regs_ = after;
  return out;
}

void InstructionTrace::retired(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2, bool executed, Cycles now,
                               const Registers& after) {
  const Retired r{pc, hw1, hw2, executed, now};
  recent_.push_back(r);
  if (recent_.size() > kRecent) recent_.pop_front();
  const std::uint32_t fallthrough = pc + (arm::is_wide(hw1) ? 4 : 2);
  ++count_;
  if (count_ > limit_) {
    if (count_ == limit_ + 1) out_ << "# limit of " << limit_ << " instructions reached: the trace ends here\n";
    regs_ = after;
    return;
  }
  std::string line = format(r);
  const std::string changed = changes(after, fallthrough);
  if (!changed.empty()) {
    if (line.size() < 72) line.resize(72, ' ');
    line += " ;";
    line += changed;
  }
  out_ << line << '\n';
}

void InstructionTrace::skipped(const SkippedPasses& s, Cycles now) {
  const std::uint64_t instructions = s.passes * s.body.size();
  const bool shown = count_ < limit_;
  count_ += instructions;
  if (!shown) return;
  out_ << "# " << now << " loop " << hex32(s.body.front()) << " to " << hex32(s.body.back()) << ": " << s.passes
       << " more passes, " << instructions << " instructions, each pass the same as the one above\n";
}

void InstructionTrace::exception_entered(int exception, std::uint32_t return_address, Cycles now,
                                         const Registers& after) {
  const std::string changed = changes(after, ~0u);
  if (count_ > limit_) return;
  out_ << "# " << now << " exception " << exception_label(exception) << " entered, return address " << hex32(return_address) << " ;"
       << changed << '\n';
}

void InstructionTrace::exception_returned(int exception, Cycles now, const Registers& after) {
  const std::string changed = changes(after, ~0u);
  if (count_ > limit_) return;
  out_ << "# " << now << " exception " << exception_label(exception) << " returned ;" << changed << '\n';
}

void InstructionTrace::finish(Cycles now) {
  out_ << "# " << now << " end after " << count_ << " instructions\n";
  out_.flush();
}

std::vector<std::string> InstructionTrace::recent() {
  std::vector<std::string> out;
  for (const Retired& r : recent_) out.push_back(format(r));
  return out;
}

}  // namespace orlix::sim
