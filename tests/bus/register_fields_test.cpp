// The register table's field declarations, applied by the device base class:
// each mode's write, the guest errors of read-only and reserved fields, byte
// accesses to a register that allows them, and a write-only register read.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "bus/mmio_device.h"

namespace orlix::sim {
namespace {

// FLAGS, one field of each mode; PRIO, four priority bytes; KEY, write-only.
//   FLAGS: RW 3:0, RO 7:4 (reads 0x5), STATUS 8, WO 9, W1C 11:10, W1S 13:12,
//          unimplemented 15:14, reserved 31:16 (undeclared)
constexpr FieldInfo kFlagFields[] = {
    {0, 4, "MODE"},
    {4, 4, "ID", FieldMode::ReadOnly},
    {8, 1, "BUSY", FieldMode::Status},
    {9, 1, "GO", FieldMode::WriteOnly},
    {10, 2, "ERR", FieldMode::WriteOneToClear},
    {12, 2, "PEND", FieldMode::WriteOneToSet},
    {14, 2, "", FieldMode::Unimplemented},
};
constexpr RegisterFields kFlags{kFlagFields};
constexpr FieldInfo kPrioFields[] = {{5, 3, "P0"}, {13, 3, "P1"}, {21, 3, "P2"}, {29, 3, "P3"}};
constexpr RegisterFields kPrio{kPrioFields};

class Fielded final : public MmioDevice {
 public:
  explicit Fielded(DeviceContext ctx) : MmioDevice(ctx, "DEV") {}
  static constexpr RegisterInfo kRegs[] = {
      {.offset = 0x0, .width = 4, .name = "FLAGS", .fields = &kFlags},
      {.offset = 0x4, .width = 4, .name = "PRIO", .fields = &kPrio, .subword = true},
      {.offset = 0x8, .width = 4, .name = "KEY", .access = Access::WriteOnly},
  };
  std::uint32_t window_size() const override { return 0x10; }
  std::span<const RegisterInfo> registers() const override { return kRegs; }
  void reset() override { stored[0] = 0x50, stored[1] = stored[2] = 0, writes = 0; }
  std::uint32_t stored[3] = {0x50, 0, 0};  // what the model holds; FLAGS' ID reads 5
  int writes = 0;

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override { return stored[r.offset / 4]; }
  void write_register(const RegisterInfo& r, std::uint32_t v) override {
    stored[r.offset / 4] = v;
    ++writes;
  }
};

class RegisterFieldsTest : public testing::Test {
 protected:
  VirtualClock clock;
  GuestErrorLog errors{clock};
  Fielded dev{{clock, errors}};
  std::string messages() const {
    std::string all;
    for (const auto& e : errors.entries()) all += e.source + ": " + e.message + "\n";
    return all;
  }
};

TEST_F(RegisterFieldsTest, EachModeTakesAWriteAsDeclared) {
  struct Case {
    std::uint32_t before, written, after;
    const char* error;  // part of the guest error, or null
  };
  const Case cases[] = {
      {0x0050, 0x0003, 0x0053, nullptr},                     // MODE takes the value; ID written 0 is no error
      {0x0053, 0x0050, 0x0050, nullptr},                     // ID written as it reads
      {0x0050, 0x0070, 0x0050, "read-only ID"},              // ID changed: refused, the rest still written
      {0x0150, 0x0050, 0x0150, nullptr},                     // BUSY keeps its state, written 0
      {0x0050, 0x0150, 0x0050, nullptr},                     //   or 1, silently
      {0x0050, 0x0250, 0x0250, nullptr},                     // GO reaches the model
      {0x0C50, 0x0450, 0x0850, nullptr},                     // ERR: a 1 clears, a 0 leaves
      {0x1050, 0x2050, 0x3050, nullptr},                     // PEND: a 1 sets, a 0 leaves
      {0x0050, 0xC050, 0x0050, nullptr},                     // unimplemented: dropped without complaint
      {0x0050, 0x0001'0051, 0x0051, "reserved bit 16"},      // reserved: refused, the rest still written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before << " <- " << c.written);
    errors.clear();
    dev.stored[0] = c.before;
    dev.bus_write(0x0, 4, c.written);
    EXPECT_EQ(dev.stored[0], c.after);
    if (c.error) {
      ASSERT_EQ(errors.entries().size(), 1u) << messages();
      EXPECT_EQ(errors.entries()[0].message, std::string("DEV.FLAGS: write to ") + c.error);
    } else {
      EXPECT_TRUE(errors.empty()) << messages();
    }
  }
}

TEST_F(RegisterFieldsTest, ReadsShowOnlyTheReadableFields) {
  dev.stored[0] = 0xFFFF'FFFF;  // a model that left bits set where none reads
  EXPECT_EQ(dev.bus_read(0x0, 4), 0x3DFFu);
  EXPECT_EQ(dev.peek(0x0, 4), 0x3DFFu);
}

TEST_F(RegisterFieldsTest, BytesOfARegisterThatAllowsThemChangeThoseBytesOnly) {
  dev.bus_write(0x4, 4, 0x2040'6080);
  dev.bus_write(0x5, 1, 0xE0);
  EXPECT_EQ(dev.stored[1], 0x2040'E080u);
  dev.bus_write(0x6, 2, 0xA0C0);
  EXPECT_EQ(dev.stored[1], 0xA0C0'E080u);
  EXPECT_EQ(dev.bus_read(0x7, 1), 0xA0u);
  EXPECT_EQ(dev.bus_read(0x4, 2), 0xE080u);
  EXPECT_TRUE(errors.empty()) << messages();

  dev.bus_write(0x4, 1, 0x1F);  // reserved bits below P0
  dev.bus_read(0x5, 2);         // a halfword across two halves
  dev.bus_read(0x1, 1);         // FLAGS takes words only
  dev.bus_read(0x8, 4);         // KEY is write-only
  EXPECT_EQ(messages(),
            "DEV: DEV.PRIO: write to reserved bits 4:0\n"
            "DEV: DEV.PRIO: 16-bit read of a 32-bit register\n"
            "DEV: 8-bit access to offset 0x001, which holds no register\n"
            "DEV: DEV.KEY: read of a write-only register\n");
}

}  // namespace
}  // namespace orlix::sim
