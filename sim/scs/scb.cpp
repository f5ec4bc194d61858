#include "scs/scb.h"

#include "scs/dwt.h"
#include "scs/nvic.h"

namespace orlix::sim {
namespace {

using enum FieldMode;

// Offsets from map::kScb.base.
constexpr std::uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10, kCcr = 0x14,
                        kShpr1 = 0x18, kShpr2 = 0x1C, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C,
                        kDfsr = 0x30, kMmfar = 0x34, kBfar = 0x38, kAfsr = 0x3C, kDemcr = 0xFC;
constexpr std::uint32_t kIctr = 0x04;  // from map::kScnScb.base

constexpr std::uint32_t kCpuidValue = 0x412FC230;  // Cortex-M3 r2p0
constexpr std::uint32_t kVectKey = 0x05FA;
constexpr std::uint32_t kAircrReadKey = 0xFA05u << 16;
constexpr std::uint32_t kSysResetReq = 1u << 2;

// ICSR bits.
constexpr std::uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClr = 1u << 27,
                        kPendStSet = 1u << 26, kPendStClr = 1u << 25, kIsrPending = 1u << 22,
                        kRetToBase = 1u << 11;
// SHCSR enable bits of the configurable faults.
constexpr std::uint32_t kShcsrEnables = (1u << 16) | (1u << 17) | (1u << 18);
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
constexpr std::uint32_t kTrcEna = 1u << 24;

constexpr FieldInfo kIcsrFieldList[] = {
    {0, 9, "VECTACTIVE", Status}, {11, 1, "RETTOBASE", Status},   {12, 9, "VECTPENDING", Status},
    {22, 1, "ISRPENDING", Status}, {23, 1, "ISRPREEMPT", Status}, {25, 1, "PENDSTCLR", WriteOnly},
    {26, 1, "PENDSTSET", WriteOneToSet}, {27, 1, "PENDSVCLR", WriteOnly}, {28, 1, "PENDSVSET", WriteOneToSet},
    {31, 1, "NMIPENDSET", WriteOneToSet}};
constexpr FieldInfo kVtorFieldList[] = {{7, 23, "TBLOFF"}};
// VECTKEY: the model checks the key written; it reads 0xFA05.
constexpr FieldInfo kAircrFieldList[] = {{0, 1, "VECTRESET", WriteOnly}, {1, 1, "VECTCLRACTIVE", WriteOnly},
                                         {2, 1, "SYSRESETREQ", WriteOnly}, {8, 3, "PRIGROUP"},
                                         {15, 1, "ENDIANNESS", ReadOnly},  {16, 16, "VECTKEY"}};
constexpr FieldInfo kScrFieldList[] = {{1, 1, "SLEEPONEXIT"}, {2, 1, "SLEEPDEEP"}, {4, 1, "SEVONPEND"}};
constexpr FieldInfo kCcrFieldList[] = {{0, 1, "NONBASETHRDENA"}, {1, 1, "USERSETMPEND"}, {3, 1, "UNALIGN_TRP"},
                                       {4, 1, "DIV_0_TRP"},      {8, 1, "BFHFNMIGN"},    {9, 1, "STKALIGN"}};
// A priority byte: its top three bits are implemented; bytes of exceptions
// that have no configurable priority read 0.
constexpr FieldInfo kShpr1FieldList[] = {{0, 5, "", Unimplemented},  {5, 3, "PRI_4"},  {8, 5, "", Unimplemented},
                                         {13, 3, "PRI_5"},           {16, 5, "", Unimplemented}, {21, 3, "PRI_6"},
                                         {24, 8, "", Unimplemented}};
constexpr FieldInfo kShpr2FieldList[] = {{0, 29, "", Unimplemented}, {29, 3, "PRI_11"}};
constexpr FieldInfo kShpr3FieldList[] = {{0, 5, "", Unimplemented},  {5, 3, "PRI_12"}, {8, 13, "", Unimplemented},
                                         {21, 3, "PRI_14"},          {24, 5, "", Unimplemented}, {29, 3, "PRI_15"}};
constexpr FieldInfo kShcsrFieldList[] = {
    {0, 1, "MEMFAULTACT"},     {1, 1, "BUSFAULTACT"},     {3, 1, "USGFAULTACT"},    {7, 1, "SVCALLACT"},
    {8, 1, "MONITORACT"},      {10, 1, "PENDSVACT"},      {11, 1, "SYSTICKACT"},    {12, 1, "USGFAULTPENDED"},
    {13, 1, "MEMFAULTPENDED"}, {14, 1, "BUSFAULTPENDED"}, {15, 1, "SVCALLPENDED"},  {16, 1, "MEMFAULTENA"},
    {17, 1, "BUSFAULTENA"},    {18, 1, "USGFAULTENA"}};
constexpr FieldInfo kCfsrFieldList[] = {
    {0, 1, "IACCVIOL", WriteOneToClear},   {1, 1, "DACCVIOL", WriteOneToClear},  {3, 1, "MUNSTKERR", WriteOneToClear},
    {4, 1, "MSTKERR", WriteOneToClear},    {7, 1, "MMARVALID", WriteOneToClear}, {8, 1, "IBUSERR", WriteOneToClear},
    {9, 1, "PRECISERR", WriteOneToClear},  {10, 1, "IMPRECISERR", WriteOneToClear},
    {11, 1, "UNSTKERR", WriteOneToClear},  {12, 1, "STKERR", WriteOneToClear},   {15, 1, "BFARVALID", WriteOneToClear},
    {16, 1, "UNDEFINSTR", WriteOneToClear}, {17, 1, "INVSTATE", WriteOneToClear}, {18, 1, "INVPC", WriteOneToClear},
    {19, 1, "NOCP", WriteOneToClear},      {24, 1, "UNALIGNED", WriteOneToClear}, {25, 1, "DIVBYZERO", WriteOneToClear}};
constexpr FieldInfo kHfsrFieldList[] = {
    {1, 1, "VECTTBL", WriteOneToClear}, {30, 1, "FORCED", WriteOneToClear}, {31, 1, "DEBUGEVT", WriteOneToClear}};
constexpr FieldInfo kDfsrFieldList[] = {{0, 1, "HALTED", WriteOneToClear}, {1, 1, "BKPT", WriteOneToClear},
                                        {2, 1, "DWTTRAP", WriteOneToClear}, {3, 1, "VCATCH", WriteOneToClear},
                                        {4, 1, "EXTERNAL", WriteOneToClear}};
constexpr FieldInfo kAfsrFieldList[] = {{0, 32, "", Unimplemented}};
constexpr FieldInfo kDemcrFieldList[] = {
    {0, 1, "VC_CORERESET"}, {4, 1, "VC_MMERR"},   {5, 1, "VC_NOCPERR"}, {6, 1, "VC_CHKERR"}, {7, 1, "VC_STATERR"},
    {8, 1, "VC_BUSERR"},    {9, 1, "VC_INTERR"},  {10, 1, "VC_HARDERR"}, {16, 1, "MON_EN"},  {17, 1, "MON_PEND"},
    {18, 1, "MON_STEP"},    {19, 1, "MON_REQ"},   {24, 1, "TRCENA"}};

constexpr RegisterFields kIcsrFields{kIcsrFieldList}, kVtorFields{kVtorFieldList}, kAircrFields{kAircrFieldList},
    kScrFields{kScrFieldList}, kCcrFields{kCcrFieldList}, kShpr1Fields{kShpr1FieldList},
    kShpr2Fields{kShpr2FieldList}, kShpr3Fields{kShpr3FieldList}, kShcsrFields{kShcsrFieldList},
    kCfsrFields{kCfsrFieldList}, kHfsrFields{kHfsrFieldList}, kDfsrFields{kDfsrFieldList},
    kAfsrFields{kAfsrFieldList}, kDemcrFields{kDemcrFieldList};

constexpr RegisterInfo kScbRegisters[] = {
    {.offset = kCpuid, .width = 4, .name = "CPUID", .access = Access::ReadOnly},
    {.offset = kIcsr, .width = 4, .name = "ICSR", .fields = &kIcsrFields},
    {.offset = kVtor, .width = 4, .name = "VTOR", .fields = &kVtorFields},
    {.offset = kAircr, .width = 4, .name = "AIRCR", .fields = &kAircrFields},
    {.offset = kScr, .width = 4, .name = "SCR", .fields = &kScrFields},
    {.offset = kCcr, .width = 4, .name = "CCR", .fields = &kCcrFields},
    {.offset = kShpr1, .width = 4, .name = "SHPR1", .fields = &kShpr1Fields, .subword = true},
    {.offset = kShpr2, .width = 4, .name = "SHPR2", .fields = &kShpr2Fields, .subword = true},
    {.offset = kShpr3, .width = 4, .name = "SHPR3", .fields = &kShpr3Fields, .subword = true},
    {.offset = kShcsr, .width = 4, .name = "SHCSR", .fields = &kShcsrFields},
    {.offset = kCfsr, .width = 4, .name = "CFSR", .fields = &kCfsrFields, .subword = true},
    {.offset = kHfsr, .width = 4, .name = "HFSR", .fields = &kHfsrFields},
    {.offset = kDfsr, .width = 4, .name = "DFSR", .fields = &kDfsrFields},
    {.offset = kMmfar, .width = 4, .name = "MMFAR"},
    {.offset = kBfar, .width = 4, .name = "BFAR"},
    {.offset = kAfsr, .width = 4, .name = "AFSR", .fields = &kAfsrFields},
    {.offset = kDemcr, .width = 4, .name = "DEMCR", .fields = &kDemcrFields},
};

constexpr RegisterInfo kScnScbRegisters[] = {{.offset = kIctr, .width = 4, .name = "ICTR", .access = Access::ReadOnly}};

// The first exception whose priority byte SHPRn holds.
int first_of(std::uint32_t shpr) { return 4 + static_cast<int>(shpr - kShpr1); }

}  // namespace

std::span<const RegisterInfo> ScnScb::registers() const { return kScnScbRegisters; }

std::uint32_t ScnScb::read_register(const RegisterInfo&) { return 1; }

std::span<const RegisterInfo> Scb::registers() const { return kScbRegisters; }

std::uint32_t Scb::read_register(const RegisterInfo& r) {
  Nvic& n = nvic_;
  switch (r.offset) {
    case kCpuid: return kCpuidValue;
    case kIcsr: {
      int active_count = 0, vectactive = 0;
      for (int e = 1; e < kExceptions; ++e) {
        if (n.active_.test(e)) ++active_count, vectactive = e;
      }
      if (n.current_) vectactive = n.current_();
      std::uint32_t v = static_cast<std::uint32_t>(vectactive);
      if (active_count <= 1) v |= kRetToBase;
      v |= static_cast<std::uint32_t>(n.next_to_take(257)) << 12;
      if ((n.pending_ >> exception::kFirstIrq).any()) v |= kIsrPending;
      if (n.pending_.test(exception::kSysTick)) v |= kPendStSet;
      if (n.pending_.test(exception::kPendSv)) v |= kPendSvSet;
      if (n.pending_.test(exception::kNmi)) v |= kNmiPendSet;
      return v;
    }
    case kVtor: return n.vtor_;
    case kAircr: return kAircrReadKey | (n.aircr_prigroup_ << 8);
    case kScr: return n.scr_;
    case kCcr: return n.ccr_;
    case kShpr1:
    case kShpr2:
    case kShpr3: {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= std::uint32_t{n.prio_[first_of(r.offset) + i]} << (8 * i);
      return v;
    }
    case kShcsr: {
      std::uint32_t v = n.shcsr_ & kShcsrEnables;
      for (auto [e, b] : kShcsrActive) {
        if (n.active_.test(e)) v |= 1u << b;
      }
      for (auto [e, b] : kShcsrPending) {
        if (n.pending_.test(e)) v |= 1u << b;
      }
      return v;
    }
    case kCfsr: return n.cfsr_;
    case kHfsr: return n.hfsr_;
    case kDfsr: return n.dfsr_;
    case kMmfar: return n.mmfar_;
    case kBfar: return n.bfar_;
    case kDemcr: return n.demcr_;
    default: return 0;
  }
}

void Scb::write_register(const RegisterInfo& r, std::uint32_t value) {
  Nvic& n = nvic_;
  switch (r.offset) {
    case kIcsr:
      n.pending_.set(exception::kNmi, value & kNmiPendSet);
      n.pending_.set(exception::kPendSv, (value & kPendSvSet) && !(value & kPendSvClr));
      n.pending_.set(exception::kSysTick, (value & kPendStSet) && !(value & kPendStClr));
      break;
    case kVtor: n.vtor_ = value; break;
    case kAircr:
      if ((value >> 16) != kVectKey) {
        report("SCB.AIRCR: written without the key 0x05FA; ignored");
        break;
      }
      n.aircr_prigroup_ = (value >> 8) & 7;
      if ((value & kSysResetReq) && n.reset_request_) n.reset_request_();
      break;
    case kScr: n.scr_ = value; break;
    case kCcr: n.ccr_ = value; break;
    case kShpr1:
    case kShpr2:
    case kShpr3:
      for (int i = 0; i < 4; ++i) n.prio_[first_of(r.offset) + i] = static_cast<std::uint8_t>(value >> (8 * i));
      break;
    case kShcsr:
      n.shcsr_ = value & kShcsrEnables;
      for (auto [e, b] : kShcsrActive) n.active_.set(e, value >> b & 1u);
      for (auto [e, b] : kShcsrPending) n.pending_.set(e, value >> b & 1u);
      break;
    case kCfsr: n.cfsr_ = value; break;
    case kHfsr: n.hfsr_ = value; break;
    case kDfsr: n.dfsr_ = value; break;
    case kMmfar: n.mmfar_ = value; break;
    case kBfar: n.bfar_ = value; break;
    case kDemcr:
      n.demcr_ = value;
      if (n.dwt_) n.dwt_->set_trace_enable(value & kTrcEna);
      break;
    default: break;
  }
}

}  // namespace orlix::sim
