#include "arm/decoder.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orlix::sim::arm
