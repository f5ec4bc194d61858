// The GDB protocol against the real board: a Session on a BoardTarget, the
// server's part (running the target between packets) played by the fixture.
#include "gdb/session.h"

#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "gdb/board_target.h"
#include "gdb/server.h"

namespace orlix::sim::gdb {
namespace {

constexpr Cycles kLimit = 5 * kCoreClockHz;

class GdbSession : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(BoardOptions options) {
    session_.reset();  // a session ends before the target it debugs
    auto loaded = Board::load(std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf", options);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Board>>(loaded));
    board_ = std::move(std::get<std::unique_ptr<Board>>(loaded));
    target_ = std::make_unique<BoardTarget>(*board_, RunLimits{kLimit, nullptr, nullptr}, rights_);
    session_ = std::make_unique<Session>(*target_, BoardTarget::layout());
    ASSERT_EQ(ask("QStartNoAckMode"), "OK");
  }
  // A new connection to the same target, after the last one went away.
  void reconnect() {
    session_ = std::make_unique<Session>(*target_, BoardTarget::layout());
    ASSERT_EQ(ask("QStartNoAckMode"), "OK");
  }

  // The same image run for `span` without a debugger, as the reference; the
  // session's board restarted with a trace, to run for `span` under it.
  std::unique_ptr<Board> run_without_debugger(Cycles span) {
    start(BoardOptions{.trace = true});
    auto plain = Board::load(std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf",
                             BoardOptions{.trace = true});
    auto reference = std::move(std::get<std::unique_ptr<Board>>(plain));
    reference->run_for(span);
    session_.reset();
    target_ = std::make_unique<BoardTarget>(*board_, RunLimits{span, nullptr, nullptr});
    session_ = std::make_unique<Session>(*target_, BoardTarget::layout());
    return reference;
  }
  // The session's run left the same text at the same times, pin edges and
  // bus trace as the reference.
  void expect_same_run(const Board& reference) const {
    EXPECT_EQ(board_->uart_text(), reference.uart_text());
    EXPECT_EQ(board_->uart_char_times(), reference.uart_char_times());
    EXPECT_EQ(board_->pin_history(), reference.pin_history());
    EXPECT_EQ(board_->trace(), reference.trace());
  }

  // Sends one packet; the payloads of the replies, the last one returned.
  std::string ask(const std::string& payload) {
    session_->receive(bytes(frame(payload)));
    return drive();
  }
  std::string drive() {
    // The server's loop: run or step the target until it stops.
    while (session_->mode() == Session::Mode::Running || session_->mode() == Session::Mode::Stepping) {
      if (interrupt_after_ && board_->clock().now() >= interrupt_after_) {
        session_->receive(bytes("\x03"));
        interrupt_after_ = 0;
        break;
      }
      const StopReason e = session_->mode() == Session::Mode::Stepping ? target_->step() : target_->resume(kRunSlice);
      if (!runs_on(e.kind)) session_->stopped(e);
    }
    last_ = decode_text(session_->take_output());
    return last_.empty() ? std::string("<none>") : last_.back();
  }
  std::vector<std::string> decode_text(const std::string& s) {
    std::vector<std::string> out;
    for (const auto& e : decode(bytes(s))) {
      if (e.kind == InputEvent::Kind::Packet) out.push_back(e.payload);
    }
    return out;
  }
  static std::span<const std::uint8_t> bytes(const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  static std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
  }
  // A function or variable by its source name (C++ names are mangled).
  std::uint32_t address(const std::string& name) {
    const std::string mangled = "_Z" + std::to_string(name.size()) + name;
    for (const auto& s : board_->image().symbols()) {
      if (s.name == name || s.name.starts_with(mangled)) return s.function ? s.address & ~1u : s.address;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }
  std::string function_at(std::uint32_t pc) {
    const Symbol* s = board_->image().function_at(pc);
    return s ? s->name : std::string();
  }
  std::uint32_t pc() { return *parse_le32_hex(ask("pf")); }

  ClientRights rights_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<BoardTarget> target_;
  std::unique_ptr<Session> session_;
  std::vector<std::string> last_;
  Cycles interrupt_after_ = 0;
};

TEST_F(GdbSession, DescribesTheTargetAndItsMemory) {
  EXPECT_NE(ask("qSupported:multiprocess+;swbreak+;xmlRegisters=arm").find("PacketSize=1000"), std::string::npos);
  std::string xml;
  for (std::uint32_t off = 0;; off += 0x100) {
    const std::string r = ask("qXfer:features:read:target.xml:" + hex32(off) + ",100");
    ASSERT_FALSE(r.empty());
    xml += r.substr(1);
    if (r[0] == 'l') break;
    ASSERT_EQ(r[0], 'm');
  }
  EXPECT_EQ(xml, target_description());
  for (const char* name : {"\"r12\"", "\"xpsr\"", "\"msp\"", "\"psp\"", "\"primask\"", "\"basepri\"", "\"faultmask\"",
                           "\"control\"", "org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system"}) {
    EXPECT_NE(xml.find(name), std::string::npos) << name;
  }
  const std::string map = ask("qXfer:memory-map:read::0,fff").substr(1);
  EXPECT_NE(map.find("type=\"flash\" start=\"0x0\" length=\"0x20000\""), std::string::npos) << map;
  EXPECT_NE(map.find("<property name=\"blocksize\">0x200</property>"), std::string::npos);
  EXPECT_NE(map.find("type=\"ram\" start=\"0x20000000\" length=\"0x2000\""), std::string::npos);
  EXPECT_NE(map.find("start=\"0x40000000\""), std::string::npos);
}

TEST_F(GdbSession, RegistersReadAndWrite) {
  const std::string g = ask("g");
  ASSERT_EQ(g.size(), 8u * reg::kCount);
  EXPECT_EQ(*parse_le32_hex(g.substr(8 * reg::kPc, 8)), board_->core_register(15));
  EXPECT_EQ(*parse_le32_hex(g.substr(8 * reg::kMsp, 8)), board_->core_register(13));
  EXPECT_EQ(ask("P0=78563412"), "OK");
  EXPECT_EQ(board_->core_register(0), 0x12345678u);
  EXPECT_EQ(ask("P13=01000000"), "OK");  // primask
  EXPECT_EQ(ask("p13"), "01000000");
  EXPECT_EQ(board_->cpu().reg(core_reg::kPrimask), 1u);
  EXPECT_EQ(ask("P10=00000091"), "OK");  // xpsr 0x91000000: N and V set, Thumb
  EXPECT_EQ(board_->xpsr() >> 28, 0x9u);
  // What a debugger may not write is not taken: reserved xPSR bits, an IT
  // state with nothing left in its mask, SP's low bits, CONTROL's high bits.
  const struct {
    const char* write;
    int reg;
    std::uint32_t reads;
  } writes[] = {
      {"P10=00f0ff01", reg::kXpsr, 0x01000000},  // IT cond 0xF, mask 0; bits 23:16
      {"P10=000c0001", reg::kXpsr, 0x01000c00},  // a real IT state is kept
      {"Pd=03100020", reg::kSp, 0x20001000},
      {"P16=ffffffff", reg::kControl, 3},
      {"P15=ffffffff", reg::kFaultmask, 1},
  };
  for (const auto& w : writes) {
    EXPECT_EQ(ask(w.write), "OK") << w.write;
    EXPECT_EQ(*parse_le32_hex(ask("p" + hex32(static_cast<std::uint32_t>(w.reg)))), w.reads) << w.write;
  }
}

TEST_F(GdbSession, MalformedRequestsGetErrors) {
  const char* bad[] = {"m", "mzz,4", "m0", "M0,2:zz", "M0,3:0000", "X0,4:ab", "Z1,", "Z1,zz,2", "p99", "P0=12",
                       "P99=00000000", "G00", "vFlashErase:0,10", "vFlashWrite:zz:ab", "qXfer:features:read:target.xml:zz",
                       "qXfer:spu:read::0,10"};
  for (const char* p : bad) EXPECT_EQ(ask(p).substr(0, 1), "E") << p;
  EXPECT_EQ(ask("qNoSuchThing"), "");
  EXPECT_EQ(ask("m50000000,4"), "E01");  // nothing mapped there
}

TEST_F(GdbSession, BreakpointAtMainLeavesTheImageUntouched) {
  const std::uint32_t main = address("main");
  const std::string before = ask("m" + hex32(main) + ",10");
  EXPECT_EQ(ask("Z1," + hex32(main) + ",2"), "OK");
  EXPECT_EQ(ask("m" + hex32(main) + ",10"), before);
  EXPECT_EQ(ask("vCont;c"), "T05");
  EXPECT_EQ(pc(), main);
  EXPECT_EQ(ask("m" + hex32(main) + ",10"), before);
  EXPECT_EQ(ask("z1," + hex32(main) + ",2"), "OK");
  // From a breakpoint, continue does not stop at it again.
  EXPECT_EQ(ask("Z1," + hex32(address("SendString")) + ",2"), "OK");
  EXPECT_EQ(ask("c"), "T05");
  EXPECT_EQ(pc(), address("SendString"));
}

TEST_F(GdbSession, PeripheralReadsHaveNoSideEffects) {
  start(BoardOptions{.trace = true});
  ASSERT_EQ(ask("Z1," + hex32(address("UART_Int_Handler")) + ",2"), "OK");
  ASSERT_EQ(ask("c"), "T05");  // the transmit-empty indication is pending: COMIIR reads 0x02
  const std::size_t trace = board_->trace().size();
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(ask("m40005008,1"), "02");  // a core's read would clear it
    EXPECT_EQ(ask("m40005014,1"), "60");  // COMLSR: THRE, TEMT
  }
  EXPECT_EQ(ask("m40005000,4"), "00000000");  // COMRX, then three bytes no register holds
  EXPECT_EQ(ask("m40000000,4"), "00000000");  // a block without a model
  EXPECT_EQ(ask("m420a0104,4"), "01000000");  // bit-band alias of COMIIR bit 1
  EXPECT_TRUE(board_->uart().irq_level());
  EXPECT_EQ(board_->trace().size(), trace);
  EXPECT_TRUE(board_->errors().empty());
  // The handler itself still sees the indication.
  ASSERT_EQ(ask("z1," + hex32(address("UART_Int_Handler")) + ",2"), "OK");
  ASSERT_EQ(ask("Z3,40005008,1"), "OK");
  EXPECT_EQ(ask("c"), "T05rwatch:40005008;");
  EXPECT_EQ(board_->trace().back().value, 0x02u);
}

// The RAM bit-band alias from the debugger: a word read gives the bit, a
// word write changes only that bit of RAM, with no guest error.
TEST_F(GdbSession, RamBitBandAliasReadsAndWritesOneBit) {
  ASSERT_EQ(ask("M20000100,1:81"), "OK");
  EXPECT_EQ(ask("m22002000,4"), "01000000");  // 0x20000100 bit 0
  EXPECT_EQ(ask("m22002004,4"), "00000000");  // bit 1
  ASSERT_EQ(ask("M22002004,4:01000000"), "OK");
  ASSERT_EQ(ask("M2200201c,4:00000000"), "OK");  // bit 7
  EXPECT_EQ(ask("m20000100,1"), "03");
  EXPECT_TRUE(board_->errors().empty()) << board_->errors().entries().front().message;
}

TEST_F(GdbSession, WatchpointsStopAfterTheAccess) {
  const std::uint32_t flag = address("ucTxBufferEmpty");
  ASSERT_EQ(ask("Z1," + hex32(address("main")) + ",2"), "OK");
  ASSERT_EQ(ask("c"), "T05");
  ASSERT_EQ(ask("z1," + hex32(address("main")) + ",2"), "OK");
  ASSERT_EQ(ask("Z2," + hex32(flag) + ",1"), "OK");
  // The handler sets the flag (enabling the transmit-empty interrupt makes
  // it pending at once), SendString clears it before each character.
  EXPECT_EQ(ask("c"), "T05watch:" + hex32(flag) + ";");
  EXPECT_EQ(board_->read_u8(flag), 1);
  EXPECT_EQ(function_at(pc()), "UART_Int_Handler");
  EXPECT_EQ(ask("c"), "T05watch:" + hex32(flag) + ";");
  EXPECT_EQ(board_->read_u8(flag), 0);
  ASSERT_EQ(ask("z2," + hex32(flag) + ",1"), "OK");
  // A write watchpoint on the transmit register.
  ASSERT_EQ(ask("Z2,40005000,1"), "OK");
  const std::size_t sent = board_->uart_text().size();
  EXPECT_EQ(ask("c"), "T05watch:40005000;");
  // The core stops right after the store, still in UrtTx.
  EXPECT_EQ(function_at(pc()), "_Z5UrtTxP16KVX_UART_TypeDefi");
  EXPECT_FALSE(board_->uart().transmitter_idle());
  EXPECT_EQ(board_->uart_text().size(), sent);
}

TEST_F(GdbSession, StepsIntoAnInterruptHandlerAndOut) {
  ASSERT_EQ(ask("Z1," + hex32(address("SendString")) + ",2"), "OK");
  ASSERT_EQ(ask("c"), "T05");
  ASSERT_EQ(ask("z1," + hex32(address("SendString")) + ",2"), "OK");
  const auto ipsr = [&] { return *parse_le32_hex(ask("p10")) & 0x1FFu; };
  int steps = 0;
  while (ipsr() == 0 && steps < 2000) EXPECT_EQ(ask("vCont;s:1;c"), "T05"), ++steps;
  ASSERT_EQ(ipsr(), 16u + 17u);
  EXPECT_EQ(pc(), address("UART_Int_Handler"));
  const std::uint32_t sp = *parse_le32_hex(ask("pd"));
  const std::uint32_t return_address = board_->read_u32(sp + 24);
  while (ipsr() != 0 && steps < 4000) EXPECT_EQ(ask("s"), "T05"), ++steps;
  EXPECT_EQ(pc(), return_address);
  EXPECT_EQ(*parse_le32_hex(ask("pd")), sp + 32);
}

TEST_F(GdbSession, CtrlCHaltsARunningTarget) {
  const Cycles after = kCoreClockHz / 10;
  interrupt_after_ = after;
  EXPECT_EQ(ask("c"), "T02");
  EXPECT_GE(board_->clock().now(), after);
  // Halted, virtual time stands still.
  const Cycles now = board_->clock().now();
  ask("g");
  ask("m20000000,100");
  EXPECT_EQ(board_->clock().now(), now);
}

TEST_F(GdbSession, MonitorCommands) {
  const auto monitor = [&](const std::string& command) {
    const auto out = parse_hex_bytes(ask("qRcmd," + to_hex(command)));
    return out ? std::string(out->begin(), out->end()) : std::string("<not hex>");
  };
  EXPECT_NE(monitor("help").find("trace FILE"), std::string::npos);
  rights_.output_file = [](const std::string&) { return std::string(); };
  start({});
  board_->run_for(kCoreClockHz / 2);
  EXPECT_EQ(monitor("uart"), board_->uart_text());
  EXPECT_NE(monitor("time").find("virtual time 0.500"), std::string::npos);
  const std::string trace = ::testing::TempDir() + "/monitor_trace.csv";
  EXPECT_NE(monitor("trace " + trace).find(trace), std::string::npos);
  board_->run_for(kCoreClockHz / 100);
  EXPECT_NE(monitor("trace off").find("stopped"), std::string::npos);
  std::FILE* f = std::fopen(trace.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "time_ns,pc,op,width,address,register,value\n");
  EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_NE(monitor("reset").find("reset"), std::string::npos);
  EXPECT_EQ(pc(), board_->read_u32(4) & ~1u);
  EXPECT_EQ(board_->clock().now(), 0u);
  EXPECT_NE(monitor("frobnicate").find("unknown monitor command"), std::string::npos);
}

// Anyone who can reach the port is a client: what it may do is bounded.
TEST_F(GdbSession, ClientsWriteNoHostFileUnlessAllowed) {
  const auto monitor = [&](const std::string& command) {
    const auto out = parse_hex_bytes(ask("qRcmd," + to_hex(command)));
    return out ? std::string(out->begin(), out->end()) : std::string("<not hex>");
  };
  const std::string file = ::testing::TempDir() + "/refused_trace";
  std::remove(file.c_str());
  EXPECT_NE(monitor("trace " + file).find("may not write host files"), std::string::npos);
  rights_.output_file = [](const std::string& path) { return path + " is the image: refused"; };
  start({});
  EXPECT_EQ(monitor("trace " + file), file + " is the image: refused\n");
  EXPECT_EQ(std::fopen(file.c_str(), "r"), nullptr);
}

TEST_F(GdbSession, ProbeMonitorCommandsCheckTheirArguments) {
  const auto monitor = [&](const std::string& command) {
    const std::string reply = ask("qRcmd," + to_hex(command));
    if (reply == "OK") return std::string();  // a command that prints nothing
    const auto out = parse_hex_bytes(reply);
    return out ? std::string(out->begin(), out->end()) : std::string("<not hex>");
  };
  const struct {
    const char* command;
    const char* says;
  } cases[] = {
      {"mdw", "usage: mdw ADDR [COUNT]"},
      {"mww 0x20000000", "usage: mww ADDR VALUE [COUNT]"},
      {"mdw 0x20000002", "not aligned"},
      {"mdh 0x2000000g", "decimal or 0x hexadecimal"},
      {"mdb 0xfffffff0 32", "passes the end of memory"},
      {"mdw 0x20000000 0", "COUNT is 1..16384"},
      {"mwb 0x20000000 0x100", "does not fit"},
      {"mdw 0x10000000", "nothing to read"},
      {"reg r16", "usage: reg"},
      {"reg r1 twelve", "is no number"},
      {"reset sideways", "unknown monitor command"},
  };
  for (const auto& c : cases) EXPECT_NE(monitor(c.command).find(c.says), std::string::npos) << c.command;
  EXPECT_EQ(monitor("mwh 0x20000010 4660 3"), "");
  EXPECT_EQ(monitor("mdh 0x20000010 4"), "0x20000010: 1234 1234 1234 " + monitor("mdh 0x20000016").substr(12));
  EXPECT_EQ(monitor("mdb 0x20000000 33").find("\n0x20000020: "), 107u);  // 32 bytes a line
  EXPECT_EQ(monitor("reg xpsr"), "xpsr (/32): 0x" + [&] {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x\n", target_->read_register(reg::kXpsr));
    return std::string(buf);
  }());
}

TEST_F(GdbSession, BreakpointsAndWatchpointsAsManyAsTheComparators) {
  const std::uint32_t main = address("main");
  for (std::uint32_t i = 0; i < kBreakpointComparators; ++i) EXPECT_EQ(ask("Z1," + hex32(main + 2 * i) + ",2"), "OK");
  EXPECT_EQ(ask("Z1," + hex32(main + 2 * kBreakpointComparators) + ",2"), "E01");
  EXPECT_EQ(ask("Z1," + hex32(main) + ",2"), "OK");  // one already set takes no second comparator
  EXPECT_EQ(ask("z1," + hex32(main) + ",2"), "OK");
  EXPECT_EQ(ask("Z0," + hex32(main + 2 * kBreakpointComparators) + ",2"), "OK");
  for (std::uint32_t i = 0; i < kWatchpointComparators; ++i) EXPECT_EQ(ask("Z2," + hex32(0x20000000 + 4 * i) + ",4"), "OK");
  EXPECT_EQ(ask("Z3,20000100,4"), "E01");
  EXPECT_EQ(ask("z2,20000000,4"), "OK");
  // A range that wraps past 4 GiB could never be hit.
  EXPECT_EQ(ask("Z2,ffffff00,200"), "E01");
  EXPECT_EQ(ask("Z2,ffffff00,100"), "OK");
  rights_.breakpoints = rights_.watchpoints = 0;  // lifted
  start({});
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(ask("Z1," + hex32(main + 2 * i) + ",2"), "OK");
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(ask("Z2," + hex32(0x20000000 + 4 * i) + ",4"), "OK");
}

TEST_F(GdbSession, BreakpointsAndWatchpointsGoWithTheConnection) {
  ASSERT_EQ(ask("Z1," + hex32(address("SendString")) + ",2"), "OK");
  ASSERT_EQ(ask("Z2," + hex32(address("ucTxBufferEmpty")) + ",1"), "OK");
  reconnect();  // the first debugger dropped the connection without removing them
  EXPECT_EQ(ask("c"), "W00");
}

TEST_F(GdbSession, FlashLoadReplacesTheImage) {
  std::string block(512, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  EXPECT_EQ(ask("vFlashWrite:1000:" + block), "E01");  // not erased
  EXPECT_EQ(ask("vFlashErase:1000,100"), "E01");       // not whole blocks
  EXPECT_EQ(ask("vFlashErase:1000,400"), "OK");
  EXPECT_EQ(board_->read_u32(0x1200), 0xFFFFFFFFu);
  EXPECT_EQ(ask("vFlashWrite:1000:" + block), "OK");
  EXPECT_EQ(ask("vFlashDone"), "OK");
  const auto back = board_->read_block(0x1000, 512);
  EXPECT_EQ(std::string(back.begin(), back.end()), block);
  // A monitor reset keeps what was loaded.
  ask("qRcmd," + to_hex("reset"));
  EXPECT_EQ(board_->read_u8(0x1001), 7);
}

// Stops for breakpoints at function entries do not change the run: the same
// text at the same times, the same bus trace and pin edges.
TEST_F(GdbSession, BreakpointStopsLeaveTheRunUnchanged) {
  const auto reference = run_without_debugger(kCoreClockHz / 2);
  ASSERT_EQ(ask("Z1," + hex32(address("UART_Int_Handler")) + ",2"), "OK");
  for (int n = 0; n < 20; ++n) ASSERT_EQ(ask("c"), "T05");
  ASSERT_EQ(ask("z1," + hex32(address("UART_Int_Handler")) + ",2"), "OK");
  EXPECT_EQ(ask("c"), "W00");
  expect_same_run(*reference);
}

// Steps and watchpoint stops do not change the run either.
TEST_F(GdbSession, StepsAndWatchpointStopsLeaveTheRunUnchanged) {
  const auto reference = run_without_debugger(kCoreClockHz / 2);
  const std::string flag = hex32(address("ucTxBufferEmpty"));
  ASSERT_EQ(ask("Z2," + flag + ",1"), "OK");
  for (int n = 0; n < 10; ++n) {
    ASSERT_EQ(ask("c"), "T05watch:" + flag + ";");
    for (int i = 0; i < 40; ++i) {
      const std::string r = ask("s");  // a step may make a watched access itself
      ASSERT_TRUE(r == "T05" || r == "T05watch:" + flag + ";") << r;
    }
  }
  ASSERT_EQ(ask("z2," + flag + ",1"), "OK");
  EXPECT_EQ(ask("c"), "W00");
  expect_same_run(*reference);
}

}  // namespace
}  // namespace orlix::sim::gdb
