#include "scs/nvic.h"

#include <array>
#include <bit>
#include <cstdio>

#include "scs/dwt.h"
#include "scs/systick.h"

namespace orlix::sim {
namespace {

using enum FieldMode;

// The blocks in the space, as offsets from its base.
constexpr std::uint32_t offset_of(map::Window w) { return w.base - map::kScs.base; }
constexpr std::uint32_t kScnScbBase = offset_of(map::kScnScb), kSysTickBase = offset_of(map::kSysTick),
                        kSysTickEnd = kSysTickBase + map::kSysTick.size, kNvicBase = offset_of(map::kNvic),
                        kNvicEnd = kNvicBase + map::kNvic.size, kScbBase = offset_of(map::kScb),
                        kStir = offset_of(map::kStir);

// Offsets from map::kNvic.base.
constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200, kIpr = 0x300,
                        kStirOffset = kStir - kNvicBase;
constexpr std::uint32_t kGroupEnd = 0x20;  // eight words to a group

// SHCSR's enables of the configurable faults.
constexpr std::uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17, kUsgFaultEna = 1u << 18;

// A word of interrupt bits: all 32 lines, the 8 of the second word, none.
constexpr FieldInfo kSetAll[] = {{0, 32, "SETENA", WriteOneToSet}};
constexpr FieldInfo kSet8[] = {{0, 8, "SETENA", WriteOneToSet}, {8, 24, "", Unimplemented}};
constexpr FieldInfo kClearAll[] = {{0, 32, "CLRENA", WriteOneToClear}};
constexpr FieldInfo kClear8[] = {{0, 8, "CLRENA", WriteOneToClear}, {8, 24, "", Unimplemented}};
constexpr FieldInfo kSetPendAll[] = {{0, 32, "SETPEND", WriteOneToSet}};
constexpr FieldInfo kSetPend8[] = {{0, 8, "SETPEND", WriteOneToSet}, {8, 24, "", Unimplemented}};
constexpr FieldInfo kClearPendAll[] = {{0, 32, "CLRPEND", WriteOneToClear}};
constexpr FieldInfo kClearPend8[] = {{0, 8, "CLRPEND", WriteOneToClear}, {8, 24, "", Unimplemented}};
constexpr FieldInfo kNone[] = {{0, 32, "", Unimplemented}};
// Four priority bytes, the top three bits of each implemented.
constexpr FieldInfo kPriorities[] = {{0, 5, "", Unimplemented},  {5, 3, "PRI_0"},  {8, 5, "", Unimplemented},
                                     {13, 3, "PRI_1"},           {16, 5, "", Unimplemented}, {21, 3, "PRI_2"},
                                     {24, 5, "", Unimplemented}, {29, 3, "PRI_3"}};
constexpr FieldInfo kStirFields[] = {{0, 9, "INTID", WriteOnly}};

constexpr RegisterFields kSetEnable[] = {RegisterFields{kSetAll}, RegisterFields{kSet8}, RegisterFields{kNone}};
constexpr RegisterFields kClearEnable[] = {RegisterFields{kClearAll}, RegisterFields{kClear8}, RegisterFields{kNone}};
constexpr RegisterFields kSetPending[] = {RegisterFields{kSetPendAll}, RegisterFields{kSetPend8},
                                          RegisterFields{kNone}};
constexpr RegisterFields kClearPending[] = {RegisterFields{kClearPendAll}, RegisterFields{kClearPend8},
                                            RegisterFields{kNone}};
constexpr RegisterFields kPriorityFields{kPriorities};
constexpr RegisterFields kStirRegisterFields{kStirFields};

constexpr const char* kNames[5][8] = {
    {"ISER0", "ISER1", "ISER2", "ISER3", "ISER4", "ISER5", "ISER6", "ISER7"},
    {"ICER0", "ICER1", "ICER2", "ICER3", "ICER4", "ICER5", "ICER6", "ICER7"},
    {"ISPR0", "ISPR1", "ISPR2", "ISPR3", "ISPR4", "ISPR5", "ISPR6", "ISPR7"},
    {"ICPR0", "ICPR1", "ICPR2", "ICPR3", "ICPR4", "ICPR5", "ICPR6", "ICPR7"},
    {"IABR0", "IABR1", "IABR2", "IABR3", "IABR4", "IABR5", "IABR6", "IABR7"}};
constexpr const char* kIprNames[] = {"IPR0", "IPR1", "IPR2", "IPR3", "IPR4", "IPR5", "IPR6", "IPR7", "IPR8", "IPR9"};
constexpr int kIprCount = map::kDeviceIrqs / 4;

// The five groups of eight words, the priority registers, STIR.
constexpr auto kNvicRegisters = [] {
  std::array<RegisterInfo, 5 * 8 + kIprCount + 1> t{};
  std::size_t i = 0;
  const RegisterFields* const groups[4] = {kSetEnable, kClearEnable, kSetPending, kClearPending};
  for (int g = 0; g < 5; ++g) {
    for (int w = 0; w < 8; ++w) {
      RegisterInfo r{.offset = kIser + 0x80u * g + 4u * w, .width = 4, .name = kNames[g][w]};
      if (g < 4) r.fields = &groups[g][w < 2 ? w : 2];
      if (g == 4) r.access = Access::ReadOnly;
      t[i++] = r;
    }
  }
  for (int k = 0; k < kIprCount; ++k) {
    t[i++] = {.offset = kIpr + 4u * k, .width = 4, .name = kIprNames[k], .fields = &kPriorityFields, .subword = true};
  }
  t[i++] = {.offset = kStirOffset, .width = 4, .name = "STIR", .access = Access::WriteOnly,
            .fields = &kStirRegisterFields};
  return t;
}();

}  // namespace

std::span<const RegisterInfo> NvicRegisters::registers() const { return kNvicRegisters; }

std::uint32_t NvicRegisters::read_register(const RegisterInfo& r) {
  Nvic& n = nvic_;
  const int w = static_cast<int>((r.offset % 0x80) / 4);
  if (r.offset < kIspr) return n.word_of(n.enabled_, w);  // ISER, ICER
  if (r.offset < kIabr) return n.word_of(n.pending_, w);  // ISPR, ICPR
  if (r.offset < kIabr + kGroupEnd) return n.word_of(n.active_, w);
  std::uint32_t v = 0;  // IPRn
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{n.prio_[exception::kFirstIrq + (r.offset - kIpr) + i]} << (8 * i);
  return v;
}

void NvicRegisters::write_register(const RegisterInfo& r, std::uint32_t value) {
  Nvic& n = nvic_;
  const int w = static_cast<int>((r.offset % 0x80) / 4);
  if (r.offset < kIspr) return n.assign_word(n.enabled_, w, value);  // ISER, ICER
  if (r.offset < kIabr) {                                             // ISPR, ICPR
    n.assign_word(n.pending_, w, value);
    n.pending_ |= n.level_ & ~n.active_;  // a line that is still high pends again at once
    return;
  }
  if (r.offset == kStirOffset) {
    if (value < map::kDeviceIrqs) n.pending_.set(exception::kFirstIrq + value);
    return;
  }
  for (int i = 0; i < 4; ++i) n.prio_[exception::kFirstIrq + (r.offset - kIpr) + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Nvic::Nvic(DeviceContext ctx) : errors_(ctx.errors), scnscb_(ctx), registers_(ctx, *this), scb_(ctx, *this) {
  for (int e : {exception::kNmi, exception::kHardFault, exception::kMemManage, exception::kBusFault, exception::kUsageFault, exception::kSvcall,
                exception::kDebugMonitor, exception::kPendSv, exception::kSysTick}) {
    system_mask_.set(e);
  }
  blocks_ = {{kScnScbBase, kScnScbBase + ScnScb::kWindow, &scnscb_, kScnScbBase},
             {kNvicBase, kNvicEnd, &registers_, kNvicBase},
             {kScbBase, kScbBase + Scb::kWindow, &scb_, kScbBase},
             {kStir, kStir + 4, &registers_, kNvicBase}};
  reset();
}

void Nvic::attach_systick(SysTick* systick) {
  std::erase_if(blocks_, [](const Block& b) { return b.first == kSysTickBase; });
  if (systick) blocks_.push_back({kSysTickBase, kSysTickEnd, systick, kSysTickBase});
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
  ccr_ = ccr::kStkAlign;
  shcsr_ = cfsr_ = hfsr_ = dfsr_ = mmfar_ = bfar_ = demcr_ = 0;
  taken_ = 0;
}

void Nvic::set_irq_level(int irq, bool level) {
  if (irq < 0 || irq >= map::kDeviceIrqs) return;
  level_.set(exception::kFirstIrq + irq, level);
  if (level) {
    pending_.set(exception::kFirstIrq + irq);
    if (changed_) changed_();
  }
}

bool unprivileged_access_allowed(std::uint32_t address, bool write, std::uint32_t ccr) {
  return write && address == map::kScs.base + kStir && (ccr & ccr::kUserSetMPend);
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
  return word < 2 ? static_cast<std::uint32_t>((b >> (exception::kFirstIrq + 32 * word)).to_ullong() & 0xFFFFFFFFu) : 0;
}

void Nvic::assign_word(std::bitset<64>& b, int word, std::uint32_t bits) {
  for (int i = 0; i < 32; ++i) {
    const int irq = 32 * word + i;
    if (irq < map::kDeviceIrqs) b.set(exception::kFirstIrq + irq, bits >> i & 1u);
  }
}

std::uint32_t Nvic::read(std::uint32_t offset, unsigned width) {
  if (const Block* b = block(offset)) return b->device->bus_read(offset - b->base, width);
  no_register("read", offset, width);
  return 0;
}

void Nvic::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (const Block* b = block(offset)) {
    b->device->bus_write(offset - b->base, width, value);
  } else {
    no_register("write", offset, width);
  }
  changed();
}

std::uint32_t Nvic::peek(std::uint32_t offset, unsigned width) {
  const Block* b = block(offset);
  return b ? b->device->peek(offset - b->base, width) : 0;
}

std::string Nvic::register_name(std::uint32_t offset) const {
  const Block* b = block(offset);
  return b ? b->device->register_name(offset - b->base) : std::string();
}

void Nvic::no_register(const char* op, std::uint32_t offset, unsigned width) {
  char buf[112];
  std::snprintf(buf, sizeof buf, "%u-bit %s at offset 0x%03X, which holds no modelled register", width * 8, op,
                static_cast<unsigned>(offset));
  errors_.report("SCS", buf);
}

}  // namespace orlix::sim
