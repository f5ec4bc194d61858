// Runs the core layer's NVIC_EnableIRQ, cross-compiled at the firmware's
// optimisation level, inside an emulated Cortex-M3 and records every store
// it makes: one 32-bit store of the interrupt's bit into its set-enable word,
// and no other access to the system control space (no read-modify-write).

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kCodeBase = 0x00000000;
constexpr std::uint64_t kReturnAddress = 0x00000800;  // inside the code page
constexpr std::uint64_t kStackBase = 0x20000000;
constexpr std::uint64_t kSystemControlBase = 0xE000E000;
constexpr std::size_t kPage = 0x1000;

struct Access {
  bool write;
  std::uint64_t address;
  int size;
  std::int64_t value;
};

std::vector<std::uint8_t> ReadProbe() {
  std::ifstream file(ORLIX_NVIC_PROBE, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Literal-pool loads from the code page are not register accesses; only the
// system control space is recorded.
void RecordAccess(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                  void *user) {
  if (address >= kSystemControlBase && address < kSystemControlBase + kPage) {
    static_cast<std::vector<Access> *>(user)->push_back({type == UC_MEM_WRITE, address, size, value});
  }
}

// Calls the probe with `irq` in r0 and returns its accesses to the system
// control space.
std::vector<Access> RunProbe(int irq) {
  const std::vector<std::uint8_t> code = ReadProbe();
  EXPECT_FALSE(code.empty()) << "no probe image at " << ORLIX_NVIC_PROBE;
  EXPECT_LT(code.size(), kReturnAddress);

  uc_engine *uc = nullptr;
  EXPECT_EQ(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), UC_ERR_OK);
  EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), UC_ERR_OK);
  EXPECT_EQ(uc_mem_map(uc, kCodeBase, kPage, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
  EXPECT_EQ(uc_mem_map(uc, kStackBase, kPage, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
  EXPECT_EQ(uc_mem_map(uc, kSystemControlBase, kPage, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
  EXPECT_EQ(uc_mem_write(uc, kCodeBase, code.data(), code.size()), UC_ERR_OK);

  std::vector<Access> accesses;
  uc_hook hook;
  EXPECT_EQ(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void *>(RecordAccess), &accesses, 1, 0),
            UC_ERR_OK);

  std::uint32_t r0 = static_cast<std::uint32_t>(irq);
  std::uint32_t sp = kStackBase + kPage;
  std::uint32_t lr = kReturnAddress | 1;
  uc_reg_write(uc, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
  EXPECT_EQ(uc_emu_start(uc, kCodeBase | 1, kReturnAddress, 0, 100), UC_ERR_OK);

  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  EXPECT_EQ(pc, kReturnAddress) << "the probe did not return";
  uc_close(uc);
  return accesses;
}

struct EnableCase {
  const char *name;
  int irq;
  std::uint64_t word;
  std::uint32_t value;
};

void PrintTo(const EnableCase &c, std::ostream *os) { *os << c.name << " (" << c.irq << ")"; }

class CoreLayerEnableIrq : public ::testing::TestWithParam<EnableCase> {};

TEST_P(CoreLayerEnableIrq, StoresOneWordIntoTheSetEnableRegister) {
  const EnableCase &c = GetParam();
  const std::vector<Access> accesses = RunProbe(c.irq);
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_TRUE(accesses[0].write);
  EXPECT_EQ(accesses[0].address, c.word);
  EXPECT_EQ(accesses[0].size, 4);
  EXPECT_EQ(static_cast<std::uint32_t>(accesses[0].value), c.value);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, CoreLayerEnableIrq,
                         ::testing::Values(EnableCase{"wake_up_timer", 0, 0xE000E100, 0x00000001},
                                           EnableCase{"uart", 17, 0xE000E100, 0x00020000},
                                           EnableCase{"dma_dac", 31, 0xE000E100, 0x80000000},
                                           EnableCase{"dma_adc0", 32, 0xE000E104, 0x00000001},
                                           EnableCase{"pwm_pair2", 38, 0xE000E104, 0x00000040}),
                         [](const ::testing::TestParamInfo<EnableCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
