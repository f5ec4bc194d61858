// Images as Intel HEX and raw binary besides ELF: the shipped images run the
// same from every format, a malformed HEX file is refused with one line that
// names its line, a raw binary goes into flash only, and the format follows
// the content before the extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/hex_image.h"
#include "board/image.h"
#include "cli_run.h"
#include "test_elf.h"

namespace orlix::sim {
namespace {

using namespace testing_cli;
using namespace testing_elf;

const MemoryLayout kMemory{kFlash, kRam};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// One record with its checksum, without the line ending.
std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address), type};
  b.insert(b.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (auto v : b) sum = static_cast<std::uint8_t>(sum + v);
  b.push_back(static_cast<std::uint8_t>(-sum));
  std::string text = ":";
  char digits[3];
  for (auto v : b) {
    std::snprintf(digits, sizeof digits, "%02X", v);
    text += digits;
  }
  return text;
}
const std::string kEnd = record(1, 0, {});
std::string data16(std::uint16_t address) { return record(0, address, std::vector<std::uint8_t>(16, 0xA5)); }

std::string lines(const std::vector<std::string>& records) {
  std::string text;
  for (const auto& r : records) text += r + "\n";
  return text;
}

// --- The shipped images ----------------------------------------------------

struct Shipped {
  int channels;
  const char* format;
};

class ShippedImageTest : public testing::TestWithParam<Shipped> {};

TEST_P(ShippedImageTest, SameUartTextAndTraceAsTheElf) {
  const auto [channels, format] = GetParam();
  const std::string base = std::string(ORLIX_IMAGE_DIR) + "/Tesmar" + std::to_string(channels) + "test.";
  const std::string elf_trace = own_file(".elf.csv"), trace = own_file(".csv");
  const CliResult elf = run_cli("--lines 3 --trace " + elf_trace + " " + base + "elf");
  // Without symbols the variant is not in the image: the note's advice.
  const CliResult other = run_cli("--lines 3 --converter " + std::to_string(channels) + " --trace " + trace + " " +
                                  base + format);
  ASSERT_EQ(elf.status, 0) << elf.err;
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(elf.out.find(" Ch"), std::string::npos);
  EXPECT_EQ(other.out, elf.out);
  const std::string expected = slurp(elf_trace);
  EXPECT_GT(expected.size(), 1000u);
  EXPECT_TRUE(slurp(trace) == expected) << "the bus traces differ";
  EXPECT_EQ(elf.err.find("no symbols"), std::string::npos) << elf.err;
  const auto note = other.err.find("orlix-sim: note: ");
  ASSERT_NE(note, std::string::npos) << other.err;
  EXPECT_NE(other.err.find("has no symbols", note), std::string::npos) << other.err;
  EXPECT_EQ(other.err.find("orlix-sim: note: ", note + 1), std::string::npos) << "one note: " << other.err;
}

INSTANTIATE_TEST_SUITE_P(Images, ShippedImageTest,
                         testing::Values(Shipped{2, "hex"}, Shipped{4, "hex"}, Shipped{8, "hex"}, Shipped{2, "bin"},
                                         Shipped{4, "bin"}, Shipped{8, "bin"}),
                         [](const auto& info) {
                           return "Tesmar" + std::to_string(info.param.channels) + "_" + info.param.format;
                         });

TEST(ImageFormats, WithoutSymbolsTheConverterNoteAsksForTheVariant) {
  const CliResult r = run_cli("--lines 1 " + std::string(ORLIX_IMAGE_DIR) + "/Tesmar2test.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("(raw binary) has no symbols"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("using the 8-channel converter (--converter 2|4|8 chooses)"), std::string::npos) << r.err;
}

TEST(ImageFormats, CoverageNeedsTheElf) {
  const CliResult r = run_cli("--lines 1 --coverage " + own_file(".info") + " " + std::string(ORLIX_IMAGE_DIR) +
                              "/Tesmar8test.hex");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("coverage: needs the ELF image, with its debugging information; this image is Intel HEX"),
            std::string::npos)
      << r.err;
}

// --- Intel HEX ---------------------------------------------------------------

TEST(HexImage, ReadsEveryRecordTypeIntoSegments) {
  const std::vector<std::uint8_t> vectors = {0x00, 0x10, 0x00, 0x20, 0x41, 0x00, 0x00, 0x00};
  std::string text = record(0, 0x0000, vectors) + "\r\n" + record(0, 0x0008, {1, 2}) + "\r\n\r\n";  // joins the first
  text += record(2, 0, {0x10, 0x00}) + "\n" + record(0, 0x0010, {3, 4, 5}) + "\n";   // 0x10000 + 0x10
  text += record(4, 0, {0x20, 0x00}) + "\n" + record(0, 0x0100, {6}) + "\n";         // 0x20000000 + 0x100
  text += record(0, 0x0102, {}) + "\n";                                                // no bytes: nothing
  std::string start = record(5, 0, {0x00, 0x00, 0x00, 0x41});
  for (auto& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  text += start + "\n" + kEnd + "\n";

  const auto loaded = read_hex("t.hex", bytes_of(text), kMemory);
  ASSERT_TRUE(std::holds_alternative<Image>(loaded)) << std::get<std::string>(loaded);
  const Image& img = std::get<Image>(loaded);
  EXPECT_EQ(img.format(), ImageFormat::IntelHex);
  EXPECT_TRUE(img.symbols().empty());
  ASSERT_EQ(img.segments().size(), 3u);
  std::vector<std::uint8_t> first = vectors;
  first.insert(first.end(), {1, 2});
  EXPECT_EQ(img.segments()[0].paddr, 0u);
  EXPECT_EQ(img.segments()[0].bytes, first);
  EXPECT_EQ(img.segments()[1].paddr, 0x10010u);
  EXPECT_EQ(img.segments()[1].bytes, (std::vector<std::uint8_t>{3, 4, 5}));
  EXPECT_EQ(img.segments()[2].paddr, 0x20000100u);
  EXPECT_EQ(img.segments()[2].vaddr, 0x20000100u);
  EXPECT_EQ(img.start_address(), 0x41u);
  EXPECT_EQ(img.initial_sp(), 0x20001000u);
  EXPECT_EQ(img.reset_vector(), 0x41u);

  // A start segment address is CS:IP.
  const auto segmented = read_hex("s.hex", bytes_of(lines({data16(0), record(3, 0, {0x00, 0x10, 0x00, 0x21}), kEnd})), kMemory);
  ASSERT_TRUE(std::holds_alternative<Image>(segmented)) << std::get<std::string>(segmented);
  EXPECT_EQ(std::get<Image>(segmented).start_address(), 0x121u);
}

struct BadHex {
  const char* name;
  std::string text;
  const char* says;
};

void PrintTo(const BadHex& b, std::ostream* os) { *os << b.name; }

std::string with_char(std::string r, std::size_t at, char c) {
  r[at] = c;
  return r;
}

std::vector<BadHex> bad_hex_files() {
  const std::string good = data16(0);
  return {
      {"BadChecksum", lines({good, with_char(data16(0x10), 41, '0'), kEnd}), "line 2: bad checksum 0x"},
      {"UnknownType", lines({good, record(6, 0, {}), kEnd}), "line 2: unknown record type 0x06"},
      {"OddLength", lines({good.substr(0, 42), kEnd}), "line 1: odd number of hexadecimal digits (41)"},
      {"NonHexCharacter", lines({good, with_char(data16(0x10), 12, 'g'), kEnd}),
       "line 2: 'g' at column 13 is not a hexadecimal digit"},
      {"ControlCharacter", lines({good, ":10\x1B" + data16(0x10).substr(4), kEnd}), "line 2: '\\x1B' at column 4"},
      {"LengthDisagrees", lines({":11" + good.substr(3), kEnd}), "line 1: the length byte says 17 data bytes, the record holds 16"},
      {"TooShort", lines({good, ":00000001", kEnd}), "line 2: record too short (4 bytes"},
      {"TooLong", lines({":FF" + std::string(520, '0'), kEnd}), "line 1: record too long (261 bytes"},
      {"NotARecord", lines({good, "S00F000068656C6C6F", kEnd}), "line 2: not a record"},
      {"MissingEndRecord", lines({good, data16(0x10)}), "no end-of-file record after line 2"},
      {"TextAfterEnd", lines({good, kEnd, data16(0x10)}), "line 3: text after the end-of-file record of line 2"},
      {"EndRecordWithData", lines({good, record(1, 0, {0}), kEnd}), "line 2: the end-of-file record (01) holds data"},
      {"WrongSizeForType", lines({record(4, 0, {0, 0, 0}), good, kEnd}),
       "line 1: an extended linear address record (04) holds 2 bytes, not 3"},
      {"PastTheAddressSpace", lines({record(4, 0, {0xFF, 0xFF}), data16(0xFFF8), kEnd}),
       "line 2: data at 0xFFFFFFF8 + 16 bytes runs past the end of the address space"},
      {"OutsideFlashAndRam", lines({good, record(4, 0, {0x10, 0x00}), data16(0), kEnd}),
       "line 3: data at 0x10000000..0x1000000F lies outside flash and RAM"},
      {"AcrossTheEndOfRam", lines({record(4, 0, {0x20, 0x00}), data16(0x1FF8), kEnd}),
       "line 2: data at 0x20001FF8..0x20002007 lies outside flash and RAM"},
      {"OverlappingRecords", lines({good, data16(0x20), data16(0x28), kEnd}),
       "line 3: data at 0x00000028..0x00000037 overlaps the data of line 2"},
      {"SecondStartAddress", lines({good, record(5, 0, {0, 0, 0, 0x41}), record(5, 0, {0, 0, 0, 0x81}), kEnd}),
       "line 3: a second start address, 0x00000081, after 0x00000041 on line 2"},
      {"NoData", lines({kEnd}), "no data records"},
      {"Empty", "", "empty file"},
  };
}

class BadHexTest : public testing::TestWithParam<BadHex> {};

TEST_P(BadHexTest, RefusedWithOneLineNamingTheLine) {
  const BadHex& b = GetParam();
  const std::string path = own_file(".hex");
  write_file(path, bytes_of(b.text));

  const auto loaded = Board::load(path);
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_NE(std::get<std::string>(loaded).find(b.says), std::string::npos) << std::get<std::string>(loaded);

  const CliResult r = run_cli(path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHexTest, testing::ValuesIn(bad_hex_files()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Raw binary and the choice of format ---------------------------------------

TEST(BinaryImage, GoesIntoFlashAtTheLoadAddress) {
  const std::vector<std::uint8_t> code(64, 0x5A);
  const auto at_start = Image::parse("a.bin", code, kMemory);
  ASSERT_TRUE(std::holds_alternative<Image>(at_start)) << std::get<std::string>(at_start);
  EXPECT_EQ(std::get<Image>(at_start).segments().at(0).paddr, 0u);
  const auto moved = Image::parse("a.bin", code, kMemory, 0x1000);
  ASSERT_TRUE(std::holds_alternative<Image>(moved)) << std::get<std::string>(moved);
  const Image& img = std::get<Image>(moved);
  ASSERT_EQ(img.segments().size(), 1u);
  EXPECT_EQ(img.segments()[0].paddr, 0x1000u);
  EXPECT_EQ(img.segments()[0].bytes, code);
  EXPECT_FALSE(img.initial_sp()) << "no vector table at the start of flash";
}

TEST(BinaryImage, RefusedOutsideFlash) {
  const std::string bin = own_file(".bin"), elf = own_file(".elf");
  write_file(bin, std::vector<std::uint8_t>(32, 0));
  write_file(elf, make_elf(0, std::vector<std::uint8_t>(16, 0)));
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"--load-address 0x20000000 " + bin, "load address 0x20000000 lies outside flash (0x00000000..0x0001FFFF)"},
      {"--load-address 0x20000 " + bin, "load address 0x00020000 lies outside flash"},
      {"--load-address 0x1FFF0 " + bin, "32 bytes loaded at 0x0001FFF0 (0x0001FFF0..0x0002000F) run past the end of flash"},
      {"--load-address 0x100 " + elf, "--load-address places a raw binary image; this file is ELF"},
      {"--load-address 0x100000000 " + bin, "is no address"},
  };
  for (const auto& c : cases) {
    const CliResult r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
}

// The content decides where it is unambiguous, the extension otherwise.
TEST(ImageFormats, ContentBeforeExtension) {
  const auto elf = make_elf(0, std::vector<std::uint8_t>(16, 0));
  const auto hex = bytes_of(lines({data16(0), kEnd}));
  const std::vector<std::uint8_t> raw(16, 0);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<ImageFormat> format;  // none: refused
  } cases[] = {
      {"elf.hex", elf, ImageFormat::Elf},        {"hex.bin", hex, ImageFormat::IntelHex},
      {"hex.img", hex, ImageFormat::IntelHex},   {"raw.BIN", raw, ImageFormat::Binary},
      {"raw.img", raw, std::nullopt},            {"dir.bin/raw", raw, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto loaded = Image::parse(c.name, c.bytes, kMemory);
    if (!c.format) {
      ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.name;
      EXPECT_NE(std::get<std::string>(loaded).find("not an ELF file or Intel HEX"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Image>(loaded)) << c.name << ": " << std::get<std::string>(loaded);
    EXPECT_EQ(std::get<Image>(loaded).format(), *c.format) << c.name;
  }
}

}  // namespace
}  // namespace orlix::sim
