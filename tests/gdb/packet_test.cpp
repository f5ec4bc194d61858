// The framing layer: what a debugger (or line noise) sends becomes events.
#include "gdb/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlix::sim::gdb {
namespace {

using K = InputEvent::Kind;

std::vector<InputEvent> decode_text(const std::string& s) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

struct Case {
  const char* name;
  std::string input;
  std::vector<InputEvent> expected;
};

TEST(PacketDecoder, DecodesAndRejects) {
  const std::string big(kMaxPayload + 1, 'a');
  const std::string fits(kMaxPayload, 'a');
  const auto sum = [](const std::string& p) {
    unsigned s = 0;
    for (char c : p) s += static_cast<unsigned char>(c);
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", s & 0xFF);
    return std::string(buf);
  };
  const Case cases[] = {
      {"plain", "$g#67", {{K::Packet, "g"}}},
      {"upper-case checksum", "$qC#B4", {{K::Packet, "qC"}}},
      {"acks and interrupt", "+-\x03", {{K::Ack, {}}, {K::Nack, {}}, {K::Interrupt, {}}}},
      {"bad checksum", "$g#68", {{K::BadChecksum, {}}}},
      {"checksum not hex", "$g#6z", {{K::BadChecksum, {}}}},
      {"escaped bytes", "$X0,2:}\x03}\x04#" + sum("X0,2:}\x03}\x04"), {{K::Packet, std::string("X0,2:#$", 7)}}},
      {"escaped '#' does not end the packet", "$a}\x03#" + sum("a}\x03"), {{K::Packet, "a#"}}},
      {"truncated, then a new packet", "$m0,4$g#67", {{K::Packet, "g"}}},
      {"truncated at the end", "$m0,4#6", {}},
      {"binary junk between packets", std::string("\xff\x00\x80zz", 5) + "$g#67", {{K::Packet, "g"}}},
      {"longest payload accepted", "$" + fits + "#" + sum(fits), {{K::Packet, fits}}},
      {"overlong payload dropped", "$" + big + "#" + sum(big) + "$g#67", {{K::Overlong, {}}, {K::Packet, "g"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.input), c.expected) << c.name;
}

TEST(PacketDecoder, PacketSplitAcrossReads) {
  PacketDecoder d;
  std::vector<InputEvent> out;
  const std::string a = "$qSupp", b = "orted#37";
  d.feed(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()), out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.in_packet());
  d.feed(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (InputEvent{K::Packet, "qSupported"}));
}

TEST(PacketFraming, EscapesAndRoundTrips) {
  EXPECT_EQ(frame("OK"), "$OK#9a");
  const std::string payload = std::string("a#b$c}d*e\0f", 11);
  const std::string framed = frame(payload);
  EXPECT_EQ(framed.find('*'), std::string::npos);  // never read as run-length encoding
  EXPECT_EQ(decode_text(framed), (std::vector<InputEvent>{{K::Packet, payload}}));
}

TEST(PacketHex, ParsesOnlyWellFormedText) {
  EXPECT_EQ(parse_hex("20000000"), 0x20000000u);
  EXPECT_EQ(parse_hex("1A"), 0x1Au);
  for (const char* bad : {"", "123456789", "12g", "-1"}) EXPECT_FALSE(parse_hex(bad)) << bad;
  EXPECT_EQ(le32_hex(0x12345678), "78563412");
  EXPECT_EQ(parse_le32_hex("78563412"), 0x12345678u);
  EXPECT_FALSE(parse_le32_hex("785634"));
  EXPECT_FALSE(parse_hex_bytes("abc"));
  EXPECT_EQ(parse_hex_bytes("00ff"), (std::vector<std::uint8_t>{0x00, 0xFF}));
}

}  // namespace
}  // namespace orlix::sim::gdb
