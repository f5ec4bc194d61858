#include "arm/thumb.h"

#include <gtest/gtest.h>

#include <vector>

namespace orlix::sim::thumb {
namespace {

std::vector<Instruction> block(std::uint32_t address, std::vector<std::uint16_t> halfwords) {
  std::vector<std::uint8_t> bytes;
  for (auto h : halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return decode(address, bytes);
}

TEST(ThumbDecode, SplitsSixteenAndThirtyTwoBitInstructions) {
  // movs r0,#0 ; ldr.w r1,[r2,#4] ; b.n .
  const auto b = block(0x100, {0x2000, 0xF8D2, 0x1004, 0xE7FE});
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1].address, 0x102u);
  EXPECT_TRUE(b[1].wide);
  EXPECT_EQ(b[2].address, 0x106u);
}

struct LoopCase {
  const char* what;
  std::uint32_t address;
  std::vector<std::uint16_t> code;
  bool idempotent;
};

class IdempotentLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(IdempotentLoop, Classifies) {
  const auto& c = GetParam();
  EXPECT_EQ(is_idempotent_loop(block(c.address, c.code)), c.idempotent) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdempotentLoop,
    testing::Values(
        // ldrb r3,[r5] ; cmp r3,#0 ; beq .-4   (the firmware's wait for its flag)
        LoopCase{"flag wait", 0x6FC, {0x782B, 0x2B00, 0xD0FC}, true},
        // ldr r3,[pc,#0] ; ldrb r3,[r3] ; cmp r3,#0 ; beq start  (base reloaded each pass)
        LoopCase{"literal reload", 0x200, {0x4B00, 0x781B, 0x2B00, 0xD0FB}, true},
        // ldr.w r3,[r2,#8] ; tst.w r3,#1 ; beq.w start
        LoopCase{"wide forms", 0x300, {0xF8D2, 0x3008, 0xF013, 0x0F01, 0xF43F, 0xAFFA}, true},
        // subs r4,#1 ; bne start  (a counter: each pass differs)
        LoopCase{"count-down", 0x400, {0x3C01, 0xD1FD}, false},
        // ldrb r3,[r5] ; strb r3,[r6] ; b start  (stores)
        LoopCase{"store", 0x500, {0x782B, 0x7033, 0xE7FC}, false},
        // ldrb r3,[r5] ; cmp r3,#0 ; beq elsewhere
        LoopCase{"branch elsewhere", 0x600, {0x782B, 0x2B00, 0xD0FE}, false},
        // ldr r3,[r3] ; cmp r3,#0 ; beq start  (pointer chase: the base is overwritten)
        LoopCase{"pointer chase", 0x700, {0x681B, 0x2B00, 0xD0FC}, false},
        // ldrb r3,[r5] ; ldr r5,[r5,#4] ... writeback form ldr r3,[r5],#4 ; b start
        LoopCase{"post-index writeback", 0x800, {0xF855, 0x3B04, 0xE7FC}, false},
        // b .  (no work at all)
        LoopCase{"branch to self", 0x900, {0xE7FE}, true}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(ThumbDecode, BranchToSelfOnlyForAnUnconditionalSelfBranch) {
  EXPECT_TRUE(is_branch_to_self(block(0x70, {0xE7FE})));
  EXPECT_TRUE(is_branch_to_self(block(0x70, {0xF7FF, 0xBFFE})));  // b.w .
  EXPECT_FALSE(is_branch_to_self(block(0x70, {0xD0FE})));         // beq .
  EXPECT_FALSE(is_branch_to_self(block(0x70, {0x2000, 0xE7FD})));
}

TEST(ThumbDecode, AccessAddressOfLoadsAndStores) {
  const auto reg = [](int r) { return 0x1000u * static_cast<std::uint32_t>(r + 1); };  // r0=0x1000, r1=0x2000...
  struct Case {
    std::vector<std::uint16_t> code;
    std::uint32_t expected;
  } cases[] = {
      {{0x6841}, 0x1000 + 4},         // ldr r1,[r0,#4]
      {{0x7A0A}, 0x2000 + 8},         // ldrb r2,[r1,#8]
      {{0x8113}, 0x3000 + 8},         // strh r3,[r2,#8]
      {{0x5851}, 0x3000 + 0x2000},    // ldr r1,[r2,r1]
      {{0x9902}, 0xE000 + 8},         // ldr r1,[sp,#8]
      {{0x4801}, 0x104 + 4},          // ldr r0,[pc,#4] at 0x100
      {{0xF8D1, 0x0124}, 0x2000 + 0x124},  // ldr.w r0,[r1,#0x124]
      {{0xF841, 0x0C04}, 0x2000 - 4},      // str.w r0,[r1,#-4]
  };
  for (const auto& c : cases) {
    const auto b = block(0x100, c.code);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(access_address(b[0], reg), c.expected) << std::hex << c.code[0];
  }
  EXPECT_FALSE(access_address(block(0x100, {0x2000})[0], reg));  // movs: no access
}

}  // namespace
}  // namespace orlix::sim::thumb
