#include "board/hex_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace orlix::sim {
namespace {

using image_text::hex32;
using image_text::range;

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

// A record's bytes: length, address (2), type, data, checksum.
constexpr std::size_t kRecordOverhead = 5;
constexpr std::size_t kMaxRecordBytes = 255 + kRecordOverhead;

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One memory as the records fill it: each byte with the line that gave it
// (0: none yet), so that overlapping records are found and named. Pages are
// made as records first reach them, so that a small file costs little.
class Fill {
 public:
  explicit Fill(MemoryRegion region) : region_(region), pages_((std::uint64_t{region.size} + kPage - 1) / kPage) {}

  void put(std::uint32_t addr, const std::uint8_t* data, std::uint32_t len, std::uint32_t from_line) {
    for (std::uint32_t i = 0; i < len; ++i) {
      const std::uint32_t off = addr - region_.base + i;
      auto& page = pages_[off / kPage];
      if (!page) page = std::make_unique<Page>();
      page->bytes[off % kPage] = data[i];
      page->line[off % kPage] = from_line;
    }
  }
  // The line of the first byte of [addr, addr + len) that a record gave.
  std::optional<std::uint32_t> earlier(std::uint32_t addr, std::uint32_t len) const {
    for (std::uint32_t i = 0; i < len; ++i) {
      if (const std::uint32_t l = line_at(addr - region_.base + i)) return l;
    }
    return std::nullopt;
  }
  // Each run of bytes the records gave, as a segment.
  void segments(std::vector<Segment>& out) const {
    std::uint32_t off = 0;
    while (off < region_.size) {
      if (!pages_[off / kPage]) {
        off = (off / kPage + 1) * kPage;
      } else if (!line_at(off)) {
        ++off;
      } else {
        Segment s{region_.base + off, region_.base + off, 0, {}};
        for (; off < region_.size && line_at(off); ++off) s.bytes.push_back(pages_[off / kPage]->bytes[off % kPage]);
        s.memsz = static_cast<std::uint32_t>(s.bytes.size());
        out.push_back(std::move(s));
      }
    }
  }

 private:
  static constexpr std::uint32_t kPage = 1024;
  struct Page {
    std::array<std::uint8_t, kPage> bytes{};
    std::array<std::uint32_t, kPage> line{};
  };
  std::uint32_t line_at(std::uint32_t off) const {
    const auto& page = pages_[off / kPage];
    return page ? page->line[off % kPage] : 0;
  }

  MemoryRegion region_;
  std::vector<std::unique_ptr<Page>> pages_;
};

const char* type_name(std::uint8_t type) {
  switch (type) {
    case kEndOfFile: return "end-of-file record (01)";
    case kExtendedSegmentAddress: return "extended segment address record (02)";
    case kStartSegmentAddress: return "start segment address record (03)";
    case kExtendedLinearAddress: return "extended linear address record (04)";
    case kStartLinearAddress: return "start linear address record (05)";
    default: return "record";
  }
}

}  // namespace

std::variant<Image, std::string> read_hex(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                          const MemoryLayout& memory) {
  std::uint32_t line = 0;
  const auto fail = [&](const std::string& what) { return name + ": line " + std::to_string(line) + ": " + what; };
  if (bytes.empty()) return name + ": empty file";

  std::array<Fill, 2> fills{Fill(memory.flash), Fill(memory.ram)};
  std::array<std::uint8_t, kMaxRecordBytes> rec{};
  std::uint64_t base = 0;  // from the last extended address record
  std::optional<std::uint32_t> start;
  std::uint32_t start_line = 0, end_line = 0;
  bool any_data = false;

  std::size_t pos = 0;
  while (pos < bytes.size()) {
    ++line;
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(bytes.data() + pos, '\n', bytes.size() - pos));
    const std::size_t end = nl ? static_cast<std::size_t>(nl - bytes.data()) : bytes.size();
    const std::uint8_t* text = bytes.data() + pos;
    std::size_t len = end - pos;
    pos = end + 1;
    if (len && text[len - 1] == '\r') --len;
    if (len == 0) continue;
    if (end_line) return fail("text after the end-of-file record of line " + std::to_string(end_line));
    if (text[0] != ':') return fail("not a record (a record starts with ':')");

    for (std::size_t i = 1; i < len; ++i) {
      if (hex_digit(text[i]) < 0) {
        std::string what = image_text::printable(reinterpret_cast<const char*>(text + i), 1);
        what.insert(what.begin(), '\'');
        return fail(what + "' at column " + std::to_string(i + 1) + " is not a hexadecimal digit");
      }
    }
    const std::size_t digits = len - 1;
    if (digits % 2) return fail("odd number of hexadecimal digits (" + std::to_string(digits) + ")");
    const std::size_t n = digits / 2;
    if (n < kRecordOverhead) return fail("record too short (" + std::to_string(n) + " bytes; a record has at least 5)");
    if (n > kMaxRecordBytes) return fail("record too long (" + std::to_string(n) + " bytes; a record has at most 260)");
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      rec[i] = static_cast<std::uint8_t>(hex_digit(text[1 + 2 * i]) << 4 | hex_digit(text[2 + 2 * i]));
      sum = static_cast<std::uint8_t>(sum + rec[i]);
    }
    const std::uint32_t count = rec[0];
    if (n != count + kRecordOverhead) {
      return fail("the length byte says " + std::to_string(count) + " data bytes, the record holds " +
                  std::to_string(n - kRecordOverhead));
    }
    if (sum != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "bad checksum 0x%02X (the record's bytes need 0x%02X)", rec[n - 1],
                    static_cast<std::uint8_t>(rec[n - 1] - sum));
      return fail(buf);
    }
    const std::uint32_t offset = static_cast<std::uint32_t>(rec[1]) << 8 | rec[2];
    const std::uint8_t type = rec[3];
    const std::uint8_t* data = rec.data() + 4;
    const auto expect_size = [&](std::uint32_t size) -> std::optional<std::string> {
      if (count == size) return std::nullopt;
      return fail(std::string("an ") + type_name(type) + " holds " + std::to_string(size) + " bytes, not " +
                  std::to_string(count));
    };
    const auto be = [&](int i) { return static_cast<std::uint32_t>(data[i]) << 8 | data[i + 1]; };

    switch (type) {
      case kData: {
        if (count == 0) break;
        const std::uint64_t at = base + offset;
        if (at + count > std::uint64_t{1} << 32) {
          return fail("data at " + hex32(static_cast<std::uint32_t>(at)) + " + " + std::to_string(count) +
                      " bytes runs past the end of the address space");
        }
        const auto addr = static_cast<std::uint32_t>(at);
        if (!memory.contains(addr, count)) return fail("data at " + range(addr, count) + " lies outside flash and RAM");
        Fill& fill = fills[memory.flash.contains(addr, count) ? 0 : 1];
        if (const auto earlier = fill.earlier(addr, count)) {
          return fail("data at " + range(addr, count) + " overlaps the data of line " + std::to_string(*earlier));
        }
        fill.put(addr, data, count, line);
        any_data = true;
        break;
      }
      case kEndOfFile:
        if (count != 0) return fail("the end-of-file record (01) holds data");
        end_line = line;
        break;
      case kExtendedSegmentAddress:
      case kExtendedLinearAddress:
        if (auto why = expect_size(2)) return *why;
        base = type == kExtendedSegmentAddress ? std::uint64_t{be(0)} << 4 : std::uint64_t{be(0)} << 16;
        break;
      case kStartSegmentAddress:
      case kStartLinearAddress: {
        if (auto why = expect_size(4)) return *why;
        const std::uint32_t at = type == kStartSegmentAddress ? (be(0) << 4) + be(2) : be(0) << 16 | be(2);
        if (start && *start != at) {
          return fail("a second start address, " + hex32(at) + ", after " + hex32(*start) + " on line " +
                      std::to_string(start_line));
        }
        start = at;
        start_line = line;
        break;
      }
      default: {
        char buf[80];
        std::snprintf(buf, sizeof buf, "unknown record type 0x%02X (Intel HEX has types 00 to 05)", type);
        return fail(buf);
      }
    }
  }
  if (!end_line) {
    return name + ": no end-of-file record after line " + std::to_string(line) + " (the file is cut short?)";
  }
  if (!any_data) return name + ": no data records";

  std::vector<Segment> segments;
  for (const Fill& f : fills) f.segments(segments);
  return Image::make(name, ImageFormat::IntelHex, std::move(segments), {}, start, memory);
}

}  // namespace orlix::sim
