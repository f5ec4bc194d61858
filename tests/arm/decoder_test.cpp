#include "arm/decoder.h"

#include <gtest/gtest.h>

#include <set>

namespace orlix::sim::arm {
namespace {

TEST(Decoder, NoTwoLinesClaimTheSameEncodingsEquallySpecifically) {
  const auto clashes = ambiguous_lines();
  EXPECT_TRUE(clashes.empty()) << clashes.front();
}

TEST(Decoder, EncodingsNoLineMatchesAreUndefined) {
  const Instruction wide = decode(0xF7F0, 0xA000);  // UDF.W
  EXPECT_EQ(wide.execute, &exec_undefined);
  EXPECT_EQ(wide.size, 4);
  EXPECT_EQ(decode(0xDE00, 0).execute, &exec_undefined);  // UDF #0
  EXPECT_EQ(decode(0xDE00, 0).size, 2);
}

// Each identity is one line's: the translator, the timing and the analysis
// tell instructions apart by it.
TEST(Decoder, EachLineHasAnIdentityOfItsOwn) {
  std::set<Op> seen;
  std::size_t lines = 0;
  for (const auto& cls : {t16_encodings(), t32_branch_misc_encodings(), t32_data_encodings(), t32_memory_encodings()}) {
    for (const Encoding& e : cls) {
      ++lines;
      EXPECT_NE(e.op, Op::Undefined) << e.pattern;
      EXPECT_TRUE(seen.insert(e.op).second) << op_name(e.op) << " names two lines";
    }
  }
  EXPECT_EQ(seen.size(), lines);
  EXPECT_EQ(decode(0xBF30, 0).op, Op::WFI_T1);
  EXPECT_STREQ(op_name(decode(0xF3AF, 0x8003).op), "WFI T2");
  // LDRB (register) with Rn = PC is LDRB (literal): "SEE" in the manual.
  EXPECT_EQ(decode(0xF81F, 0x1002).op, Op::LDRB_lit_T1);
}

}  // namespace
}  // namespace orlix::sim::arm
