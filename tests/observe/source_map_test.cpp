// The image's source lines and functions as libdw reads them, checked against
// the ELF's own symbol table (read by the simulator's loader, not libdw).
#include "observe/source_map.h"

#include <gtest/gtest.h>

#include "board/image.h"
#include "board/board.h"

namespace orlix::sim {
namespace {

const std::string kImage = std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf";

SourceMap load_map(const std::string& path) {
  auto m = SourceMap::load(path);
  if (auto* e = std::get_if<std::string>(&m)) ADD_FAILURE() << *e;
  return std::get_if<SourceMap>(&m) ? std::get<SourceMap>(std::move(m)) : SourceMap{};
}

TEST(SourceMap, FunctionsAndLinesOfTheFirmwareSources) {
  const SourceMap map = load_map(kImage);
  auto image = Image::load(kImage, {kFlash, kRam});
  ASSERT_TRUE(std::holds_alternative<Image>(image));
  const Image& elf = std::get<Image>(image);
  const struct {
    const char* symbol;
    const char* name;  // as the map names it, demangled
  } kFunctions[] = {{"main", "main"},
                    {"Reset_Handler", "Reset_Handler"},
                    {"UART_Int_Handler", "UART_Int_Handler"},
                    {"_Z10SendStringv", "SendString()"},
                    {"_Z5Delaym", "Delay(unsigned long)"}};
  for (const auto& fn : kFunctions) {
    const Symbol* s = elf.find(fn.symbol);
    ASSERT_NE(s, nullptr) << fn.symbol;
    const auto* f = map.function_at(s->address & ~1u);
    ASSERT_NE(f, nullptr) << fn.name;
    EXPECT_EQ(f->low, s->address & ~1u) << fn.name;
    EXPECT_EQ(f->name, fn.name);
    EXPECT_NE(map.range_at(s->address & ~1u), nullptr) << fn.name << " has no line";
  }
  const Symbol* main_fn = elf.find("main");
  EXPECT_EQ(map.describe(main_fn->address & ~1u).rfind("TesmarTest.cpp:", 0), 0u);
}

// Code the linker dropped keeps its debug information at address 0, where the
// vector table is: none of it may claim those words.
TEST(SourceMap, NothingClaimsTheVectorTable) {
  const SourceMap map = load_map(kImage);
  ASSERT_FALSE(map.ranges().empty());
  EXPECT_GE(map.ranges().front().address, 56u * 4);
  EXPECT_GE(map.functions().front().low, 56u * 4);
  for (std::size_t i = 1; i < map.ranges().size(); ++i) {
    EXPECT_GE(map.ranges()[i].address, map.ranges()[i - 1].end) << "ranges overlap";
  }
}

TEST(SourceMap, RefusesFilesWithoutDebugInformation) {
  auto missing = SourceMap::load("/nonexistent/image.elf");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  auto stripped = SourceMap::load(std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.bin");  // the raw image, no ELF
  ASSERT_TRUE(std::holds_alternative<std::string>(stripped));
  EXPECT_NE(std::get<std::string>(stripped).find("debug information"), std::string::npos);
}

}  // namespace
}  // namespace orlix::sim
