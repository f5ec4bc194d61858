#include "arm/analysis.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace orlix::sim::arm {
namespace {

std::vector<Instruction> block(std::uint32_t address, std::vector<std::uint16_t> halfwords) {
  std::vector<std::uint8_t> bytes;
  for (auto h : halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return decode_block(address, bytes);
}

TEST(DecodeBlock, SplitsSixteenAndThirtyTwoBitInstructionsAndDropsACutOffOne) {
  // movs r0,#0 ; ldr.w r1,[r2,#4] ; b.n . ; the first half of a bl
  const auto b = block(0x100, {0x2000, 0xF8D2, 0x1004, 0xE7FE, 0xF000});
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1].pc, 0x102u);
  EXPECT_EQ(b[1].op, Op::LDR_imm_T3);
  EXPECT_EQ(b[2].pc, 0x106u);
  EXPECT_EQ(b[2].op, Op::B_T2);
}

TEST(BranchTargets, FromTheDecodedRecord) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> code;  // at 0x200
    std::optional<std::uint32_t> b, conditional;
    bool b_conditional;
  } cases[] = {
      {"b.n .", {0xE7FE}, 0x200, std::nullopt, false},
      {"beq .-4", {0xD0FC}, 0x1FC, 0x1FC, true},
      {"b.w .+0x1000", {0xF001, 0xB800}, 0x1204, std::nullopt, false},
      {"bne.w .-0x100", {0xF47F, 0xAF7E}, 0x100, 0x100, true},
      {"cbz r0, .+8", {0xB120}, std::nullopt, 0x20C, false},
      {"cbnz r1, .+0x44", {0xBB01}, std::nullopt, 0x244, false},
      {"bl .+0x10", {0xF000, 0xF806}, std::nullopt, std::nullopt, false},
      {"svc 0", {0xDF00}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto b = block(0x200, c.code);
    ASSERT_EQ(b.size(), 1u) << c.what;
    const auto target = b_target(b[0]);
    EXPECT_EQ(target ? std::optional(target->address) : std::nullopt, c.b) << c.what;
    if (target) EXPECT_EQ(target->conditional, c.b_conditional) << c.what;
    EXPECT_EQ(conditional_target(b[0]), c.conditional) << c.what;
  }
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
        // ldr r2,[r1,r0] ; mov r3,r2 ; cmp r3,#0 ; bne start  (register offset, high-register move)
        LoopCase{"register offset", 0x340, {0x580A, 0x4613, 0x2B00, 0xD1FB}, true},
        // subs r4,#1 ; bne start  (a counter: each pass differs)
        LoopCase{"count-down", 0x400, {0x3C01, 0xD1FD}, false},
        // adcs r0,r1 ; b start  (reads the carry it writes)
        LoopCase{"carry chain", 0x440, {0x4148, 0xE7FD}, false},
        // ldrb r3,[r5] ; strb r3,[r6] ; b start  (stores)
        LoopCase{"store", 0x500, {0x782B, 0x7033, 0xE7FC}, false},
        // ldrb r3,[r5] ; cmp r3,#0 ; beq elsewhere
        LoopCase{"branch elsewhere", 0x600, {0x782B, 0x2B00, 0xD0FE}, false},
        // ldr r3,[r3] ; cmp r3,#0 ; beq start  (pointer chase: the base is overwritten)
        LoopCase{"pointer chase", 0x700, {0x681B, 0x2B00, 0xD0FC}, false},
        // ldr r3,[r5],#4 ; b start  (post-indexed: the base written back)
        LoopCase{"post-index writeback", 0x800, {0xF855, 0x3B04, 0xE7FC}, false},
        // mov pc,r3 ... : ldr r3,[r5] ; mov pc,r3 ; b start
        LoopCase{"writes the PC", 0x880, {0x682B, 0x469F, 0xE7FC}, false},
        // b .  (no work at all)
        LoopCase{"branch to self", 0x900, {0xE7FE}, true}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

}  // namespace
}  // namespace orlix::sim::arm
