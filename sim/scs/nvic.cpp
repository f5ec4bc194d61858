#include "scs/nvic.h"

#include <bit>
#include <cstdio>

#include "scs/dwt.h"
#include "scs/systick.h"

namespace orlix::sim {
namespace {

// Offsets in the system control space.
namespace reg {
constexpr std::uint32_t ICTR = 0x004, SYST_FIRST = 0x010, SYST_LAST = 0x01F;
constexpr std::uint32_t ISER = 0x100, ICER = 0x180, ISPR = 0x200, ICPR = 0x280, IABR = 0x300;
constexpr std::uint32_t WORDS_END = 0x20;  // eight words per group; two hold interrupts
constexpr std::uint32_t IPR = 0x400, IPR_END = 0x400 + kDeviceIrqs;
constexpr std::uint32_t CPUID = 0xD00, ICSR = 0xD04, VTOR = 0xD08, AIRCR = 0xD0C, SCR = 0xD10, CCR = 0xD14;
constexpr std::uint32_t SHPR1 = 0xD18, SHPR3 = 0xD20, SHCSR = 0xD24, CFSR = 0xD28, HFSR = 0xD2C;
constexpr std::uint32_t DFSR = 0xD30, MMFAR = 0xD34, BFAR = 0xD38, AFSR = 0xD3C, DEMCR = 0xDFC, STIR = 0xF00;
}  // namespace reg

constexpr std::uint32_t kCpuid = 0x412FC230;  // Cortex-M3 r2p0
constexpr std::uint32_t kCcrReset = 0x200;    // STKALIGN
constexpr std::uint32_t kVectKey = 0x05FA;
constexpr std::uint32_t kAircrReadKey = 0xFA05u << 16;
constexpr std::uint32_t kSysResetReq = 1u << 2;

// ICSR bits.
constexpr std::uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClr = 1u << 27,
                        kPendStSet = 1u << 26, kPendStClr = 1u << 25, kIsrPending = 1u << 22,
                        kRetToBase = 1u << 11;
// SHCSR enable bits of the configurable faults.
constexpr std::uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17, kUsgFaultEna = 1u << 18;
constexpr std::uint32_t kShcsrEnables = kMemFaultEna | kBusFaultEna | kUsgFaultEna;
// SHCSR's active and pending bits, by exception.
struct ShcsrBit {
  int exception;
  unsigned bit;
};
constexpr ShcsrBit kShcsrActive[] = {{exception::kMemManage, 0}, {exception::kBusFault, 1},      {exception::kUsageFault, 3},
                                     {exception::kSvcall, 7},    {exception::kDebugMonitor, 8}, {exception::kPendSv, 10},
                                     {exception::kSysTick, 11}};
constexpr ShcsrBit kShcsrPending[] = {
    {exception::kUsageFault, 12}, {exception::kMemManage, 13}, {exception::kBusFault, 14}, {exception::kSvcall, 15}};
constexpr std::uint32_t kDemcrWritable = 0x010F07F1;  // TRCENA, monitor and vector-catch bits
constexpr std::uint32_t kTrcEna = 1u << 24;

std::string offset_text(std::uint32_t off) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%03X", static_cast<unsigned>(off));
  return buf;
}

bool byte_addressable(std::uint32_t offset) {
  return (offset >= reg::IPR && offset < reg::IPR_END) || (offset >= reg::SHPR1 && offset < reg::SHPR3 + 4) ||
         (offset >= reg::CFSR && offset < reg::CFSR + 4);
}

}  // namespace

Nvic::Nvic(GuestErrorLog& errors) : errors_(errors) {
  for (int e : {exception::kNmi, exception::kHardFault, exception::kMemManage, exception::kBusFault, exception::kUsageFault, exception::kSvcall,
                exception::kDebugMonitor, exception::kPendSv, exception::kSysTick}) {
    system_mask_.set(e);
  }
  reset();
}

void Nvic::reset() {
  enabled_.reset();
  pending_.reset();
  active_.reset();
  // Line levels belong to the models; a model's reset lowers its own line.
  for (int i = 0; i < 64; ++i) {
    if (level_.test(i)) pending_.set(i);
  }
  std::fill(std::begin(prio_), std::end(prio_), 0);
  vtor_ = aircr_prigroup_ = scr_ = 0;
  ccr_ = kCcrReset;
  shcsr_ = cfsr_ = hfsr_ = dfsr_ = mmfar_ = bfar_ = demcr_ = 0;
  taken_ = 0;
}

void Nvic::set_irq_level(int irq, bool level) {
  if (irq < 0 || irq >= kDeviceIrqs) return;
  level_.set(exception::kFirstIrq + irq, level);
  if (level) {
    pending_.set(exception::kFirstIrq + irq);
    if (changed_) changed_();
  }
}

bool unprivileged_access_allowed(std::uint32_t address, bool write, std::uint32_t ccr) {
  return write && address == kScsBase + reg::STIR && (ccr & ccr::kUserSetMPend);
}

bool Nvic::fault_enabled(int exception) const {
  switch (exception) {
    case exception::kMemManage: return shcsr_ & kMemFaultEna;
    case exception::kBusFault: return shcsr_ & kBusFaultEna;
    case exception::kUsageFault: return shcsr_ & kUsgFaultEna;
    default: return true;
  }
}

std::uint32_t Nvic::word_of(const std::bitset<64>& b, int word) const {
  return static_cast<std::uint32_t>((b >> (exception::kFirstIrq + 32 * word)).to_ullong() & 0xFFFFFFFFu);
}

void Nvic::set_word(std::bitset<64>& b, int word, std::uint32_t bits, bool value) {
  for (int i = 0; i < 32; ++i) {
    const int irq = 32 * word + i;
    if ((bits >> i & 1u) && irq < kDeviceIrqs) b.set(exception::kFirstIrq + irq, value);
  }
}

std::uint8_t& Nvic::priority_byte(int exception) { return prio_[exception]; }

std::uint32_t Nvic::read(std::uint32_t offset, unsigned width) {
  bool known = true;
  if (width != 4 && !byte_addressable(offset)) {
    complain(std::to_string(width * 8) + "-bit read of " + describe(offset & ~3u) + ", a word register");
    return 0;
  }
  const std::uint32_t word = read_word(offset & ~3u, known);
  if (!known) return 0;
  const unsigned shift = (offset & 3) * 8;
  return width == 4 ? word : (word >> shift) & ((1u << (8 * width)) - 1);
}

void Nvic::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  write_access(offset, width, value);
  if (changed_) changed_();
}

void Nvic::write_access(std::uint32_t offset, unsigned width, std::uint32_t value) {
  bool known = true;
  if (width != 4) {
    if (!byte_addressable(offset)) {
      complain(std::to_string(width * 8) + "-bit write of " + describe(offset & ~3u) + ", a word register");
      return;
    }
    const unsigned shift = (offset & 3) * 8;
    const std::uint32_t mask = ((1u << (8 * width)) - 1) << shift;
    if (offset >= reg::CFSR && offset < reg::CFSR + 4) {  // write-one-to-clear: untouched bytes clear nothing
      write_word(reg::CFSR, (value << shift) & mask, known);
      return;
    }
    const std::uint32_t old = read_word(offset & ~3u, known);
    write_word(offset & ~3u, (old & ~mask) | ((value << shift) & mask), known);
    return;
  }
  write_word(offset, value, known);
}

std::uint32_t Nvic::read_word(std::uint32_t off, bool& known) {
  const auto group = [&](std::uint32_t base) { return off >= base && off < base + reg::WORDS_END; };
  const int w = static_cast<int>((off & 0x1F) / 4);
  if (off == reg::ICTR) return 1;
  if (group(reg::ISER) || group(reg::ICER)) return word_of(enabled_, w);
  if (group(reg::ISPR) || group(reg::ICPR)) return word_of(pending_, w);
  if (group(reg::IABR)) return word_of(active_, w);
  if (off >= reg::IPR && off < reg::IPR_END) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{prio_[exception::kFirstIrq + (off - reg::IPR) + i]} << (8 * i);
    return v;
  }
  if (off >= reg::SHPR1 && off <= reg::SHPR3) {
    const int first = 4 + static_cast<int>(off - reg::SHPR1);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{prio_[first + i]} << (8 * i);
    return v;
  }
  switch (off) {
    case reg::CPUID: return kCpuid;
    case reg::ICSR: {
      std::uint32_t v = 0;
      int active_count = 0, vectactive = 0;
      for (int e = 1; e < kExceptions; ++e) {
        if (active_.test(e)) ++active_count, vectactive = e;
      }
      if (current_) vectactive = current_();
      v |= static_cast<std::uint32_t>(vectactive);
      if (active_count <= 1) v |= kRetToBase;
      const int pend = next_to_take(257);
      v |= static_cast<std::uint32_t>(pend) << 12;
      if ((pending_ >> exception::kFirstIrq).any()) v |= kIsrPending;
      if (pending_.test(exception::kSysTick)) v |= kPendStSet;
      if (pending_.test(exception::kPendSv)) v |= kPendSvSet;
      if (pending_.test(exception::kNmi)) v |= kNmiPendSet;
      return v;
    }
    case reg::VTOR: return vtor_;
    case reg::AIRCR: return kAircrReadKey | (aircr_prigroup_ << 8);
    case reg::SCR: return scr_;
    case reg::CCR: return ccr_;
    case reg::SHCSR: {
      std::uint32_t v = shcsr_ & kShcsrEnables;
      for (auto [e, b] : kShcsrActive) {
        if (active_.test(e)) v |= 1u << b;
      }
      for (auto [e, b] : kShcsrPending) {
        if (pending_.test(e)) v |= 1u << b;
      }
      return v;
    }
    case reg::CFSR: return cfsr_;
    case reg::HFSR: return hfsr_;
    case reg::DFSR: return dfsr_;
    case reg::MMFAR: return mmfar_;
    case reg::BFAR: return bfar_;
    case reg::AFSR: return 0;
    case reg::DEMCR: return demcr_;
    default: break;
  }
  if (off >= reg::SYST_FIRST && off <= reg::SYST_LAST && systick_) return systick_->read(off);
  known = false;
  if (off >= reg::SYST_FIRST && off <= reg::SYST_LAST) complain("read of a SysTick register: no SysTick attached");
  else if (off == reg::STIR) complain("read of STIR, a write-only register");
  else complain("read at offset " + offset_text(off) + ", which holds no modelled register");
  return 0;
}

void Nvic::write_word(std::uint32_t off, std::uint32_t value, bool& known) {
  const auto group = [&](std::uint32_t base) { return off >= base && off < base + reg::WORDS_END; };
  const int w = static_cast<int>((off & 0x1F) / 4);
  if (group(reg::ISER)) return set_word(enabled_, w, value, true);
  if (group(reg::ICER)) return set_word(enabled_, w, value, false);
  if (group(reg::ISPR)) return set_word(pending_, w, value, true);
  if (group(reg::ICPR)) {
    set_word(pending_, w, value, false);
    pending_ |= level_ & ~active_;  // a line that is still high pends again at once
    return;
  }
  if (group(reg::IABR)) return complain("write to NVIC.IABR, a read-only register");
  if (off >= reg::IPR && off < reg::IPR_END) {
    for (int i = 0; i < 4; ++i) prio_[exception::kFirstIrq + (off - reg::IPR) + i] = (value >> (8 * i)) & kPriorityBits;
    return;
  }
  if (off >= reg::SHPR1 && off <= reg::SHPR3) {
    const int first = 4 + static_cast<int>(off - reg::SHPR1);
    for (int i = 0; i < 4; ++i) {
      const int e = first + i;
      const bool implemented = e == exception::kMemManage || e == exception::kBusFault || e == exception::kUsageFault ||
                               e == exception::kSvcall || e == exception::kDebugMonitor || e == exception::kPendSv || e == exception::kSysTick;
      prio_[e] = implemented ? ((value >> (8 * i)) & kPriorityBits) : 0;
    }
    return;
  }
  switch (off) {
    case reg::ICSR:
      if (value & kNmiPendSet) pending_.set(exception::kNmi);
      if (value & kPendSvSet) pending_.set(exception::kPendSv);
      if (value & kPendSvClr) pending_.reset(exception::kPendSv);
      if (value & kPendStSet) pending_.set(exception::kSysTick);
      if (value & kPendStClr) pending_.reset(exception::kSysTick);
      return;
    case reg::VTOR: vtor_ = value & 0x3FFFFF80u; return;
    case reg::AIRCR:
      if ((value >> 16) != kVectKey) return complain("write to SCB.AIRCR without the 0x05FA key: ignored");
      aircr_prigroup_ = (value >> 8) & 7;
      if ((value & kSysResetReq) && reset_request_) reset_request_();
      return;
    case reg::SCR: scr_ = value & 0x16; return;
    case reg::CCR: ccr_ = value & 0x31B; return;
    case reg::SHCSR:
      shcsr_ = value & kShcsrEnables;
      for (auto [e, b] : kShcsrActive) active_.set(e, value >> b & 1u);
      for (auto [e, b] : kShcsrPending) pending_.set(e, value >> b & 1u);
      return;
    case reg::CFSR: cfsr_ &= ~value; return;
    case reg::HFSR: hfsr_ &= ~value; return;
    case reg::DFSR: dfsr_ &= ~value; return;
    case reg::MMFAR: mmfar_ = value; return;
    case reg::BFAR: bfar_ = value; return;
    case reg::AFSR: return;
    case reg::DEMCR:
      demcr_ = value & kDemcrWritable;
      if (dwt_) dwt_->set_trace_enable(demcr_ & kTrcEna);
      return;
    case reg::STIR:
      if ((value & 0x1FF) < kDeviceIrqs) pending_.set(exception::kFirstIrq + (value & 0x1FF));
      return;
    case reg::CPUID: return complain("write to SCB.CPUID, a read-only register");
    default: break;
  }
  if (off >= reg::SYST_FIRST && off <= reg::SYST_LAST && systick_) {
    if (off == SysTick::kCalib) return complain("write to SYST_CALIB, a read-only register");
    return systick_->write(off, value);
  }
  known = false;
  if (off >= reg::SYST_FIRST && off <= reg::SYST_LAST) complain("write of a SysTick register: no SysTick attached");
  else complain("write at offset " + offset_text(off) + ", which holds no modelled register");
}

std::string Nvic::register_name(std::uint32_t off) const {
  char buf[24];
  const auto indexed = [&](const char* name, std::uint32_t base, std::uint32_t step) {
    std::snprintf(buf, sizeof buf, "NVIC.%s%u", name, static_cast<unsigned>((off - base) / step));
    return std::string(buf);
  };
  const auto group = [&](std::uint32_t base) { return off >= base && off < base + reg::WORDS_END; };
  if (off == reg::ICTR) return "NVIC.ICTR";
  if (group(reg::ISER)) return indexed("ISER", reg::ISER, 4);
  if (group(reg::ICER)) return indexed("ICER", reg::ICER, 4);
  if (group(reg::ISPR)) return indexed("ISPR", reg::ISPR, 4);
  if (group(reg::ICPR)) return indexed("ICPR", reg::ICPR, 4);
  if (group(reg::IABR)) return indexed("IABR", reg::IABR, 4);
  if (off >= reg::IPR && off < reg::IPR_END) return indexed("IPR", reg::IPR, 4);
  if (off == reg::STIR) return "NVIC.STIR";
  if (off == reg::DEMCR) return "SCB.DEMCR";
  if (off >= reg::SYST_FIRST && off <= reg::SYST_LAST && (off & 3) == 0) {
    static constexpr const char* kSyst[] = {"SYST.CSR", "SYST.RVR", "SYST.CVR", "SYST.CALIB"};
    return kSyst[(off - reg::SYST_FIRST) / 4];
  }
  static constexpr const char* kScb[] = {"CPUID", "ICSR", "VTOR",  "AIRCR", "SCR",   "CCR",   "SHPR1", "SHPR2",
                                         "SHPR3", "SHCSR", "CFSR", "HFSR",  "DFSR",  "MMFAR", "BFAR",  "AFSR"};
  if (off >= reg::CPUID && off <= reg::AFSR + 3) return std::string("SCB.") + kScb[(off - reg::CPUID) / 4];
  return {};
}

std::string Nvic::describe(std::uint32_t offset) const {
  const std::string name = register_name(offset);
  return name.empty() ? "offset " + offset_text(offset) : name;
}

void Nvic::complain(const std::string& what) { errors_.report("NVIC", what); }

}  // namespace orlix::sim
