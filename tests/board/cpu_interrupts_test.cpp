// The core behind the board's interface (Armv7mCpu): a hand-assembled program
// in flash, a fake device that raises two interrupt lines, the interrupt
// controller and the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/armv7m_cpu.h"
#include "bus/bus.h"
#include "scs/nvic.h"
#include "scs/systick.h"

namespace orlix::sim {
namespace {

constexpr MemoryRegion kFlashMem{0x00000000, 0x8000};
constexpr MemoryRegion kRamMem{0x20000000, 0x2000};
constexpr std::uint32_t kDeviceBase = 0x40000000;
constexpr std::uint32_t kInitialSp = 0x20000800;

// Two interrupt lines raised by events every 97 and 211 cycles; a write to
// ACK0/ACK1 lowers a line. DATA is a plain register for bit-band tests.
class FakeDevice final : public MmioDevice {
 public:
  FakeDevice(DeviceContext ctx, IrqLine line0, IrqLine line1, Nvic& nvic)
      : MmioDevice(ctx, "FAKE"), line0_(line0), line1_(line1), nvic_(nvic) {}
  static constexpr RegisterInfo kRegs[] = {{0x0, 4, "ACK0"}, {0x4, 4, "ACK1"}, {0x8, 2, "DATA"}};
  std::uint32_t window_size() const override { return 0x10; }
  std::span<const RegisterInfo> registers() const override { return kRegs; }
  void reset() override { data = 0; }
  void start(Cycles period0, Cycles period1) {
    tick(0, period0);
    tick(1, period1);
  }

  std::uint32_t data = 0;
  int acks[2] = {0, 0};
  int nested = 0;  // ACK0 written while the IRQ 1 handler was active

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override { return r.offset == 8 ? data : 0; }
  void write_register(const RegisterInfo& r, std::uint32_t v) override {
    if (r.offset == 8) {
      data = v;
      return;
    }
    const int n = r.offset == 0 ? 0 : 1;
    ++acks[n];
    if (n == 0 && nvic_.is_active(exception::kFirstIrq + 1)) ++nested;
    (n == 0 ? line0_ : line1_).set(false);
  }

 private:
  void tick(int n, Cycles period) {
    clock().schedule_in(period, [this, n, period] {
      (n == 0 ? line0_ : line1_).set(true);
      tick(n, period);
    });
  }
  IrqLine line0_, line1_;
  Nvic& nvic_;
};

// Thread code at 0x140: a loop whose state has invariants, with carry and
// compare flags live across block boundaries and an IT block:
//   r1 += 1; r2 += r1; r3 += 3; r4 += r6 (0x40000000) ; b 1f
//   1: r5 += carry ; cmp r1, r3 ; b 2f
//   2: bhs fail ; it ne ; addne r7, #1 ; b loop
const std::vector<std::uint16_t> kThreadCode = {0x2100, 0x2200, 0x2300, 0x2400, 0x2500, 0x2700, 0xF04F, 0x4680,
                                                0x3101, 0x1852, 0x3303, 0x19A4, 0xE7FF, 0xF155, 0x0500, 0x4299,
                                                0xE7FF, 0xD202, 0xBF18, 0x3701, 0xE7F2, 0xE7FE};
constexpr std::uint32_t kLoop = 0x150;
// IRQ 0 handler at 0x180: counts in RAM at 0x20000100, clobbers r0-r3, r12
// and the flags, acknowledges the line.
const std::vector<std::uint16_t> kHandler0 = {0x4805, 0x6801, 0x3101, 0x6001, 0xF04F, 0x4080, 0x22FF,
                                              0x1892, 0x6001, 0x2300, 0x469C, 0x4770, 0x0100, 0x2000};
// IRQ 1 handler at 0x1C0: pushes r4, spins 40 passes (so IRQ 0 can preempt it),
// counts at 0x20000104, acknowledges.
const std::vector<std::uint16_t> kHandler1 = {0xB510, 0x2428, 0x3C01, 0xD1FD, 0x4804, 0x6801, 0x3101,
                                              0x6001, 0x4803, 0x6001, 0x2200, 0x3200, 0xBD10, 0x0000,
                                              0x0104, 0x2000, 0x0004, 0x4000};
constexpr std::uint32_t kHardFaultLoop = 0x120, kUsageFaultLoop = 0x124, kCode = 0x200;

class CoreTest : public testing::Test {
 protected:
  CoreTest() {
    bus.set_bus_error([this](std::uint32_t) { cpu.raise_imprecise_bus_fault(); });
    bus.set_pc_source([this] { return cpu.precise_pc(); });
    vector(0, kInitialSp);
    vector(1, 0x140 | 1);
    vector(exception::kHardFault, kHardFaultLoop | 1);
    vector(exception::kUsageFault, kUsageFaultLoop | 1);
    vector(exception::kFirstIrq + 0, 0x180 | 1);
    vector(exception::kFirstIrq + 1, 0x1C0 | 1);
    code(0x140, kThreadCode);
    code(0x180, kHandler0);
    code(0x1C0, kHandler1);
    code(kHardFaultLoop, {0xE7FE});
    code(kUsageFaultLoop, {0xE7FE});
  }
  void vector(int n, std::uint32_t v) { std::memcpy(cpu.flash_memory() + 4 * n, &v, 4); }
  void code(std::uint32_t at, const std::vector<std::uint16_t>& hw) {
    std::memcpy(cpu.flash_memory() + at, hw.data(), 2 * hw.size());
  }
  std::uint32_t ram_word(std::uint32_t a) {
    std::uint32_t v;
    std::memcpy(&v, cpu.ram_memory() + (a - kRamMem.base), 4);
    return v;
  }
  std::uint32_t r(int n) { return cpu.reg(n); }

  VirtualClock clock;
  GuestErrorLog errors{clock};
  Nvic nvic{{clock, errors}};
  Bus bus{clock, errors};
  FakeDevice device{DeviceContext{clock, errors}, IrqLine(&nvic, 0), IrqLine(&nvic, 1), nvic};
  DeviceWindow window{device};
  // The core learns at construction which pages of the address space hold a window.
  Bus& wired(Bus& b) {
    b.add(kDeviceBase, device.window_size(), window);
    b.add(map::kScs.base, map::kScs.size, nvic);
    return b;
  }
  arm::Armv7mCpu cpu{clock, nvic, wired(bus), kFlashMem, kRamMem};
};


TEST_F(CoreTest, InterruptedCodeKeepsRegistersAndFlagsUnderLoad) {
  nvic.write(0x400, 1, 0x20);  // IRQ 0 above IRQ 1
  nvic.write(0x401, 1, 0x40);
  nvic.write(0x100, 4, 0x3);
  device.start(97, 211);
  cpu.reset_core();

  const StopReason first = cpu.run(2'000'000);
  ASSERT_EQ(first.kind, StopReason::Kind::TimeLimit) << first.message;
  const StopReason at_loop = cpu.run(clock.now() + 1000, kLoop);  // stop at a pass boundary
  ASSERT_EQ(at_loop.kind, StopReason::Kind::Reached);

  EXPECT_GT(cpu.interrupts_taken(), 10'000u);
  EXPECT_GT(device.acks[0], 5000);
  EXPECT_GT(device.acks[1], 2000);
  EXPECT_GT(device.nested, 100) << "IRQ 0 never preempted the IRQ 1 handler";
  EXPECT_EQ(ram_word(0x20000100), static_cast<std::uint32_t>(device.acks[0]));
  EXPECT_EQ(ram_word(0x20000104), static_cast<std::uint32_t>(device.acks[1]));

  const std::uint32_t n = r(1);
  ASSERT_GT(n, 10'000u);
  EXPECT_EQ(r(2), n * (n + 1) / 2);
  EXPECT_EQ(r(3), 3 * n);
  const std::uint64_t wide = (std::uint64_t{r(5)} << 32) | r(4);
  EXPECT_EQ(wide, std::uint64_t{n} * 0x40000000u) << "a carry was lost across an interrupt";
  EXPECT_EQ(r(7), n) << "the IT block saw wrong flags";
  EXPECT_EQ(cpu.reg(core_reg::kSp), kInitialSp);
  EXPECT_EQ(cpu.current_exception(), 0);
  EXPECT_EQ(cpu.reg(core_reg::kXpsr) & 0x1FF, 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CoreTest, EntryAlignsTheFrameAndRecordsIt) {
  vector(0, kInitialSp - 4);  // SP not 8-aligned: the frame is padded
  nvic.write(0x100, 4, 0x1);
  cpu.reset_core();
  nvic.set_pending(exception::kFirstIrq + 0);
  // Run until the handler's first instruction.
  ASSERT_EQ(cpu.run(100'000, 0x180).kind, StopReason::Kind::Reached);
  const std::uint32_t sp = cpu.reg(core_reg::kSp);
  EXPECT_EQ(sp, kInitialSp - 4 - 36);
  EXPECT_EQ(ram_word(sp + 28) & (1u << 9), 1u << 9) << "stacked xPSR bit 9";
  EXPECT_EQ(ram_word(sp + 24), 0x140u) << "return address: the first instruction not executed";
  EXPECT_EQ(cpu.reg(core_reg::kLr), 0xFFFFFFF9u);
  EXPECT_EQ(cpu.reg(core_reg::kXpsr) & 0x1FF, 16u);
  ASSERT_EQ(cpu.run(200'000, kLoop).kind, StopReason::Kind::Reached);
  EXPECT_EQ(cpu.reg(core_reg::kSp), kInitialSp - 4);
}

struct FaultCase {
  const char* name;
  std::vector<std::uint16_t> code;  // placed at kCode, entered from reset
  int exception;                    // where the core halts
  std::uint32_t fault_pc;           // the stacked return address
  std::uint32_t cfsr;
  bool usage_fault_enabled = false;
};

class FaultTest : public CoreTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, HaltsInTheHandlerWithTheFaultingPc) {
  const FaultCase& c = GetParam();
  code(kCode, c.code);
  vector(1, kCode | 1);
  if (c.usage_fault_enabled) nvic.write(0xD24, 4, 1u << 18);
  cpu.reset_core();
  const StopReason res = cpu.run(1'000'000);
  ASSERT_EQ(res.kind, StopReason::Kind::Halted) << res.message;
  EXPECT_EQ(res.exception, c.exception);
  EXPECT_EQ(res.fault_pc, c.fault_pc);
  EXPECT_EQ(nvic.read(0xD28, 4) & c.cfsr, c.cfsr) << std::hex << nvic.read(0xD28, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    testing::Values(
        // movs r0,#3 ; lsls r0,#28 ; ldr r1,[r0]  -> precise bus fault at the load
        FaultCase{"LoadFromNothing", {0x2003, 0x0700, 0x6801, 0xE7FE}, exception::kHardFault, kCode + 4,
                  cfsr::kPreciseErr | cfsr::kBfarValid},
        // movs r0,#0x80 ; str r1,[r0]  -> flash is read-only
        FaultCase{"StoreToFlash", {0x2080, 0x6001, 0xE7FE}, exception::kHardFault, kCode + 2, cfsr::kPreciseErr},
        // movs r0,#3 ; lsls r0,#28 ; adds r0,#1 ; bx r0  -> fetch from nothing
        FaultCase{"JumpToNothing", {0x2003, 0x0700, 0x3001, 0x4700}, exception::kHardFault, 0x30000000, cfsr::kIbusErr},
        // nop ; udf #0
        FaultCase{"UndefinedInstruction", {0xBF00, 0xDE00}, exception::kHardFault, kCode + 2, cfsr::kUndefInstr},
        FaultCase{"UndefinedWithUsageFaultEnabled", {0xBF00, 0xDE00}, exception::kUsageFault, kCode + 2,
                  cfsr::kUndefInstr, true},
        // movs r0,#1 ; lsls r0,#30 ; movs r2,#1 ; lsls r2,#8 ; adds r0,r2 ; str r1,[r0] ; b .
        // -> 0x40000100 lies in a mapped page but no block answers: imprecise
        FaultCase{"StoreToAHoleInPeripheralSpace", {0x2001, 0x0780, 0x2201, 0x0212, 0x1880, 0x6001, 0xE7FE},
                  exception::kHardFault, kCode + 12, cfsr::kImpreciseErr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, BitBandAliasesChangeOneBit) {
  cpu.reset_core();
  const std::uint32_t data_bit5 = map::kPeripheralAlias + 8 * 32 + 5 * 4;
  const std::uint32_t data_bit9 = map::kPeripheralAlias + 9 * 32 + 1 * 4;  // byte 9 = DATA bits 15..8
  device.data = 0x0001;
  bus.alias_write(data_bit5, 4, 1);
  bus.alias_write(data_bit9, 4, 0xFFFFFFFF);  // only bit 0 of the value counts
  EXPECT_EQ(device.data, 0x0221u);
  EXPECT_EQ(bus.alias_read(data_bit5, 4), 1u);
  bus.alias_write(data_bit5, 4, 0);
  EXPECT_EQ(device.data, 0x0201u);

  cpu.ram_memory()[0x10] = 0x01;
  bus.alias_write(map::kRamAlias + 0x10 * 32 + 3 * 4, 4, 1);
  EXPECT_EQ(cpu.ram_memory()[0x10], 0x09);
  EXPECT_EQ(bus.alias_read(map::kRamAlias + 0x10 * 32 + 0 * 4, 4), 1u);
  EXPECT_TRUE(errors.empty());

  bus.alias_write(data_bit5, 1, 1);  // byte access to the alias
  ASSERT_EQ(errors.entries().size(), 1u);
  EXPECT_NE(errors.entries()[0].message.find("alias"), std::string::npos);
}

TEST_F(CoreTest, TraceNamesRegisterAndInstruction) {
  std::vector<std::uint16_t> prog = {
      0xF04F, 0x4080,  // +0 mov.w r0,#0x40000000
      0x2105,          // +4 movs r1,#5
      0x8101,          // +6 strh r1,[r0,#8]   DATA
      0x8902,          // +8 ldrh r2,[r0,#8]
      0x6001,          // +A str r1,[r0]       ACK0
      0xE7FE};
  code(kCode, prog);
  vector(1, kCode | 1);
  bus.set_trace(true, nullptr);
  cpu.reset_core();
  cpu.run(2'000);
  ASSERT_EQ(bus.trace().size(), 3u);
  const BusAccess& w = bus.trace()[0];
  EXPECT_EQ(w.op, 'W');
  EXPECT_EQ(w.width, 2);
  EXPECT_EQ(w.address, kDeviceBase + 8);
  EXPECT_EQ(w.reg, "FAKE.DATA");
  EXPECT_EQ(w.value, 5u);
  EXPECT_EQ(w.pc, kCode + 6);
  EXPECT_EQ(bus.trace()[1].pc, kCode + 8);
  EXPECT_EQ(bus.trace()[1].op, 'R');
  EXPECT_EQ(bus.trace()[2].pc, kCode + 10);
  EXPECT_EQ(bus.trace()[2].reg, "FAKE.ACK0");
  EXPECT_EQ(format_csv(w), std::to_string(cycles_to_ns(w.time)) + ",0x00000206,W,2,0x40000008,FAKE.DATA,0x5");
}

TEST(PollingLoopSkip, EndsTheLoopAtTheSameCycleAsExecutingIt) {
  // Thread at 0x100: r5 = 0x20000100 ; 1: ldrb r3,[r5] ; cmp r3,#0 ; beq 1b ; b .
  const std::vector<std::uint16_t> thread = {0x4D02, 0x782B, 0x2B00, 0xD0FC, 0xE7FE, 0xBF00, 0x0100, 0x2000};
  // IRQ 0 at 0x180: strb #1 to 0x20000100 ; bx lr
  const std::vector<std::uint16_t> handler = {0x4801, 0x2101, 0x7001, 0x4770, 0x0100, 0x2000};
  const auto exit_time = [&](bool skip) {
    VirtualClock c;
    GuestErrorLog e{c};
    Nvic n{{c, e}};
    Bus b{c, e};
    arm::Armv7mCpu core{c, n, b, kFlashMem, kRamMem};
    const std::uint32_t vectors[17] = {kInitialSp, 0x101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x181};
    std::memcpy(core.flash_memory(), vectors, sizeof vectors);
    std::memcpy(core.flash_memory() + 0x100, thread.data(), 2 * thread.size());
    std::memcpy(core.flash_memory() + 0x180, handler.data(), 2 * handler.size());
    core.set_loop_skip(skip);
    n.write(0x100, 4, 1);
    c.schedule_at(5001, [&n] { n.set_irq_level(0, true); });
    c.schedule_at(5002, [&n] { n.set_irq_level(0, false); });
    core.reset_core();
    const StopReason r = core.run(20'000, 0x108);
    EXPECT_EQ(r.kind, StopReason::Kind::Reached);
    return std::make_pair(c.now(), core.skipped_cycles());
  };
  const auto plain = exit_time(false);
  const auto skipped = exit_time(true);
  EXPECT_EQ(plain.first, skipped.first);
  EXPECT_GT(plain.first, 5001u);
  EXPECT_EQ(plain.second, 0u);
  EXPECT_GT(skipped.second, 4000u);
}

}  // namespace
}  // namespace orlix::sim

namespace orlix::sim {
namespace {

TEST(PollingLoopSkip, JumpsToTheSysTickExceptionAsToAnyEvent) {
  // The thread of the test above waits for the SysTick handler's flag.
  const std::vector<std::uint16_t> thread = {0x4D02, 0x782B, 0x2B00, 0xD0FC, 0xE7FE, 0xBF00, 0x0100, 0x2000};
  const std::vector<std::uint16_t> handler = {0x4801, 0x2101, 0x7001, 0x4770, 0x0100, 0x2000};
  const auto exit_time = [&](bool skip) {
    VirtualClock c;
    GuestErrorLog e{c};
    Nvic n{{c, e}};
    SysTick systick{{c, e}, [&n] { n.set_pending(exception::kSysTick); }};
    n.attach_systick(&systick);
    Bus b{c, e};
    b.add(map::kScs.base, map::kScs.size, n);
    arm::Armv7mCpu core{c, n, b, kFlashMem, kRamMem};
    std::uint32_t vectors[16] = {kInitialSp, 0x101};
    vectors[exception::kSysTick] = 0x181;
    std::memcpy(core.flash_memory(), vectors, sizeof vectors);
    std::memcpy(core.flash_memory() + 0x100, thread.data(), 2 * thread.size());
    std::memcpy(core.flash_memory() + 0x180, handler.data(), 2 * handler.size());
    core.set_loop_skip(skip);
    n.write(0x014, 4, 7000);  // SYST_RVR
    n.write(0x010, 4, 3);     // ENABLE, TICKINT
    core.reset_core();
    const StopReason r = core.run(20'000, 0x108);
    EXPECT_EQ(r.kind, StopReason::Kind::Reached);
    EXPECT_EQ(core.exceptions_taken(), 1u);
    return std::make_pair(c.now(), core.skipped_cycles());
  };
  const auto plain = exit_time(false);
  const auto skipped = exit_time(true);
  EXPECT_EQ(plain.first, skipped.first);
  EXPECT_GT(plain.first, 7001u);
  EXPECT_GT(skipped.second, 6000u);
}

}  // namespace
}  // namespace orlix::sim
