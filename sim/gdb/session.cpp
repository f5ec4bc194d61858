#include "gdb/session.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "host/number_text.h"

namespace orlix::sim::gdb {
namespace {

constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

// The commands of common probe servers, as their users type them.
const char* kMonitorHelp =
    "monitor commands:\n"
    "  reset [run]          reset the board (core at the reset vector, every model at its reset\n"
    "                       values, virtual time from zero) and let it run, as a probe does\n"
    "  reset halt|init      reset the board and hold the core at the reset vector\n"
    "  halt                 halt the core (after reset run or resume)\n"
    "  resume               let the core run on without the debugger waiting for it\n"
    "  reg [NAME [VALUE]]   every core register, or one read or written\n"
    "  mdw|mdh|mdb ADDR [N] N words, halfwords or bytes of memory (no side effects)\n"
    "  mww|mwh|mwb ADDR VALUE [N]\n"
    "                       write VALUE to N words, halfwords or bytes from ADDR\n"
    "  arm semihosting enable|disable\n"
    "                       the program's semihosting calls (BKPT 0xAB) on or off\n"
    "  time                 virtual time and core cycles\n"
    "  uart                 the text the UART has sent (the most recent 64 KiB at least)\n"
    "  trace FILE           stream every peripheral access to FILE as CSV (needs orlix-sim\n"
    "                       --gdb-allow-files); trace off stops it\n"
    "  help                 this text\n";

// A number as probe servers take them (0x hexadecimal or decimal), of 32 bits.
std::optional<std::uint32_t> parse_number(const std::string& s) {
  const auto n = parse_unsigned(s);
  if (!n || *n > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// "addr,len" with both hexadecimal; the rest after `sep` (if any) in `rest`.
bool parse_range(std::string_view args, std::uint32_t& address, std::uint32_t& length, char sep,
                 std::string_view* rest) {
  const auto comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  const auto end = rest ? args.find(sep, comma + 1) : args.size();
  if (end == std::string_view::npos) return false;
  const auto a = parse_hex(args.substr(0, comma));
  const auto l = parse_hex(args.substr(comma + 1, end - comma - 1));
  if (!a || !l) return false;
  address = *a;
  length = *l;
  if (rest) *rest = args.substr(end + 1);
  return true;
}

// A reply of one letter and its hex body; built in place (GCC 12 warns
// falsely about joining two temporary strings).
std::string tagged(char head, std::string_view body) {
  std::string s(1, head);
  s.append(body);
  return s;
}

std::string hex_byte(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}

}  // namespace

void Session::receive(std::span<const std::uint8_t> bytes) {
  std::vector<InputEvent> events;
  decoder_.feed(bytes, events);
  for (auto& e : events) {
    switch (e.kind) {
      case InputEvent::Kind::Packet:
        if (ack_) out_ += '+';
        handle(e.payload);
        break;
      case InputEvent::Kind::BadChecksum:
      case InputEvent::Kind::Overlong:
        if (ack_) out_ += '-';
        break;
      case InputEvent::Kind::Nack:
        if (ack_ && !last_reply_.empty()) out_ += last_reply_;
        break;
      case InputEvent::Kind::Ack: break;
      case InputEvent::Kind::Interrupt:
        if (mode_ == Mode::Running || mode_ == Mode::Stepping) stopped({.kind = StopReason::Kind::Interrupted});
        break;
    }
  }
}

std::string Session::take_output() {
  std::string s;
  s.swap(out_);
  return s;
}

void Session::send(std::string_view payload) {
  last_reply_ = frame(payload);
  out_ += last_reply_;
}

void Session::console(std::string_view text) {
  if (mode_ == Mode::Running || mode_ == Mode::Stepping) send(tagged('O', to_hex(text)));
}

void Session::stopped(const StopReason& e) {
  if (mode_ == Mode::Free) {
    // Nobody waits for a stop reply: the target just halts, as behind a probe.
    if (!runs_on(e.kind)) mode_ = Mode::Halted;
    return;
  }
  if (mode_ != Mode::Running && mode_ != Mode::Stepping) return;
  mode_ = Mode::Halted;
  using K = StopReason::Kind;
  // GDB says itself why it stopped at a breakpoint, a step or a watchpoint.
  if (!e.message.empty() && (faulted(e.kind) || e.kind == K::Bkpt || e.kind == K::Exited)) {
    send(tagged('O', to_hex(e.message + "\n")));
  }
  if (faulted(e.kind)) return send(tagged('T', hex_byte(kSigSegv)));
  switch (e.kind) {
    case K::Watchpoint: {
      const char* name = e.access == WatchKind::Write ? "watch" : e.access == WatchKind::Read ? "rwatch" : "awatch";
      char buf[32];
      std::snprintf(buf, sizeof buf, ":%x;", static_cast<unsigned>(e.address));
      send(tagged('T', hex_byte(kSigTrap) + name + buf));
      break;
    }
    case K::Interrupted: send(tagged('T', hex_byte(kSigInt))); break;
    case K::Exited: send(tagged('W', hex_byte(e.exit_status))); break;
    default: send(tagged('T', hex_byte(kSigTrap))); break;  // a step, a breakpoint, a BKPT
  }
}

void Session::handle(const std::string& packet) {
  if (mode_ == Mode::Running || mode_ == Mode::Stepping) {
    // In all-stop mode the debugger sends nothing but Ctrl-C while the
    // target runs; anything else is answered as an error.
    send("E01");
    return;
  }
  if (packet == "QStartNoAckMode") {
    send("OK");  // still acknowledged; nothing after it is
    ack_ = false;
    return;
  }
  if (!packet.empty() && packet[0] == 'R') {  // restart (extended mode) has no reply
    target_.reset();
    mode_ = Mode::Halted;
    return;
  }
  if (packet == "k" && extended_) {  // no reply either; the server stays for `run`
    target_.reset();
    mode_ = Mode::Halted;
    return;
  }
  const std::string reply = dispatch(packet);
  // Commands that resume the target answer only when it stops; `k` not at all.
  if (mode_ == Mode::Halted || mode_ == Mode::Free || mode_ == Mode::Detached) send(reply);
}

std::string Session::dispatch(const std::string& p) {
  if (p.empty()) return {};
  const std::string_view args = std::string_view(p).substr(1);
  switch (p[0]) {
    case '?': return tagged('T', hex_byte(kSigTrap));
    case '!':
      extended_ = true;
      return "OK";
    case 'H': return "OK";
    case 'T': return "OK";  // the one thread is alive
    case 'g': return read_registers();
    case 'G': return write_registers(args);
    case 'p': {
      const auto n = parse_hex(args);
      if (!n || *n >= reg::kCount) return "E00";
      return le32_hex(target_.read_register(static_cast<int>(*n)));
    }
    case 'P': {
      const auto eq = args.find('=');
      const auto n = eq == std::string_view::npos ? std::nullopt : parse_hex(args.substr(0, eq));
      const auto v = n ? parse_le32_hex(args.substr(eq + 1)) : std::nullopt;
      if (!v || *n >= reg::kCount) return "E00";
      target_.write_register(static_cast<int>(*n), *v);
      return "OK";
    }
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'Z': return point(args, true);
    case 'z': return point(args, false);
    case 'c':
    case 'C':
    case 's':
    case 'S': return resume(p);
    case 'k':
      mode_ = Mode::Killed;
      return {};
    case 'D':
      mode_ = Mode::Detached;
      return "OK";
    case 'q':
    case 'Q': return query(p);
    case 'v': return v_packet(p);
    default: return {};
  }
}

std::string Session::read_registers() {
  std::string s;
  for (int n = 0; n < reg::kCount; ++n) s += le32_hex(target_.read_register(n));
  return s;
}

std::string Session::write_registers(std::string_view hex) {
  if (hex.size() < 8 * static_cast<std::size_t>(reg::kSp + 1) || hex.size() % 8) return "E00";
  std::vector<std::uint32_t> values;
  for (std::size_t i = 0; i + 8 <= hex.size() && values.size() < static_cast<std::size_t>(reg::kCount); i += 8) {
    const auto v = parse_le32_hex(hex.substr(i, 8));
    if (!v) return "E00";
    values.push_back(*v);
  }
  for (std::size_t n = 0; n < values.size(); ++n) target_.write_register(static_cast<int>(n), values[n]);
  return "OK";
}

std::string Session::read_memory(std::string_view args) {
  std::uint32_t address = 0, length = 0;
  if (!parse_range(args, address, length, 0, nullptr)) return "E00";
  if (length > kMaxPayload / 2) length = kMaxPayload / 2;  // GDB asks again for the rest
  std::vector<std::uint8_t> bytes(length);
  if (!target_.read_memory(address, bytes)) return "E01";
  return to_hex(bytes);
}

std::string Session::write_memory(std::string_view args, bool binary) {
  std::uint32_t address = 0, length = 0;
  std::string_view data;
  if (!parse_range(args, address, length, ':', &data)) return "E00";
  std::vector<std::uint8_t> bytes;
  if (binary) {
    bytes.assign(data.begin(), data.end());
  } else {
    auto parsed = parse_hex_bytes(data);
    if (!parsed) return "E00";
    bytes = std::move(*parsed);
  }
  if (bytes.size() != length) return "E00";
  if (length == 0) return "OK";
  return target_.write_memory(address, bytes) ? "OK" : "E01";
}

std::string Session::point(std::string_view args, bool insert) {
  if (args.size() < 2 || args[1] != ',') return "E00";
  const char type = args[0];
  std::uint32_t address = 0, length = 0;
  std::string_view range = args.substr(2);
  // Conditions and commands after ';' are not supported: ignore the packet.
  if (const auto semi = range.find(';'); semi != std::string_view::npos) return {};
  if (!parse_range(range, address, length, 0, nullptr)) return "E00";
  bool ok = false;
  switch (type) {
    case '0':
    case '1': ok = target_.set_breakpoint(address, insert); break;
    case '2': ok = target_.set_watchpoint(address, length, WatchKind::Write, insert); break;
    case '3': ok = target_.set_watchpoint(address, length, WatchKind::Read, insert); break;
    case '4': ok = target_.set_watchpoint(address, length, WatchKind::Access, insert); break;
    default: return {};
  }
  return ok ? "OK" : "E01";
}

std::string Session::resume(std::string_view p) {
  // c [addr], s [addr], C sig[;addr], S sig[;addr]
  std::string_view addr = p.substr(1);
  if (p[0] == 'C' || p[0] == 'S') {
    const auto semi = addr.find(';');
    addr = semi == std::string_view::npos ? std::string_view() : addr.substr(semi + 1);
  }
  if (!addr.empty()) {
    const auto a = parse_hex(addr);
    if (!a) return "E00";
    target_.write_register(reg::kPc, *a);
  }
  mode_ = (p[0] == 's' || p[0] == 'S') ? Mode::Stepping : Mode::Running;
  return {};
}

std::string Session::v_packet(const std::string& p) {
  const std::string_view v(p);
  if (v == "vCont?") return "vCont;c;C;s;S;t";
  if (v.starts_with("vCont;")) {
    // All-stop, one thread: any step action steps it, else any continue runs it.
    bool step = false, cont = false;
    std::string_view actions = v.substr(6);
    while (!actions.empty()) {
      const auto semi = actions.find(';');
      const std::string_view a = actions.substr(0, semi);
      if (!a.empty() && (a[0] == 's' || a[0] == 'S')) step = true;
      if (!a.empty() && (a[0] == 'c' || a[0] == 'C')) cont = true;
      if (semi == std::string_view::npos) break;
      actions.remove_prefix(semi + 1);
    }
    if (step) mode_ = Mode::Stepping;
    else if (cont) mode_ = Mode::Running;
    else return "OK";
    return {};
  }
  if (v == "vMustReplyEmpty") return {};
  if (v.starts_with("vRun")) {
    target_.reset();
    mode_ = Mode::Halted;
    return tagged('S', hex_byte(kSigTrap));
  }
  if (v.starts_with("vKill")) {
    // In extended mode the program is killed, not the server: it waits,
    // reset, for the next `run`.
    if (!extended_) {
      mode_ = Mode::Killed;
      return {};
    }
    target_.reset();
    mode_ = Mode::Halted;
    return "OK";
  }
  if (v.starts_with("vFlashErase:")) {
    std::uint32_t address = 0, length = 0;
    if (!parse_range(v.substr(12), address, length, 0, nullptr)) return "E00";
    return target_.flash_erase(address, length) ? "OK" : "E01";
  }
  if (v.starts_with("vFlashWrite:")) {
    const std::string_view rest = v.substr(12);
    const auto colon = rest.find(':');
    const auto a = colon == std::string_view::npos ? std::nullopt : parse_hex(rest.substr(0, colon));
    if (!a) return "E00";
    const std::string_view data = rest.substr(colon + 1);
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    return target_.flash_write(*a, bytes) ? "OK" : "E01";
  }
  if (v == "vFlashDone") {
    target_.flash_done();
    return "OK";
  }
  return {};
}

std::string Session::xfer(const std::string& document, std::string_view range) {
  std::uint32_t offset = 0, length = 0;
  if (!parse_range(range, offset, length, 0, nullptr)) return "E00";
  if (offset >= document.size()) return "l";
  length = std::min<std::uint32_t>(length, kMaxPayload / 2);
  const std::string chunk = document.substr(offset, length);
  return (offset + chunk.size() < document.size() ? "m" : "l") + chunk;
}

std::string Session::query(const std::string& p) {
  const std::string_view q(p);
  if (q.starts_with("qSupported")) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+",
                  kMaxPayload);
    return buf;
  }
  if (q == "qAttached") return "1";
  if (q == "qC") return "QC1";
  if (q == "qfThreadInfo") return "m1";
  if (q == "qsThreadInfo") return "l";
  if (q == "qOffsets") return "Text=0;Data=0;Bss=0";
  if (q.starts_with("qSymbol")) return "OK";
  if (q.starts_with("qXfer:features:read:target.xml:")) return xfer(target_description(), q.substr(31));
  if (q.starts_with("qXfer:memory-map:read::")) return xfer(memory_map(layout_), q.substr(23));
  if (q.starts_with("qXfer:")) return "E00";
  if (q.starts_with("qRcmd,")) {
    const auto bytes = parse_hex_bytes(q.substr(6));
    if (!bytes) return "E00";
    const std::string out = monitor(std::string(bytes->begin(), bytes->end()));
    return out.empty() ? "OK" : to_hex(out);
  }
  return {};
}

std::string Session::monitor(const std::string& command) {
  std::string c = command;
  while (!c.empty() && (c.back() == ' ' || c.back() == '\n')) c.pop_back();
  while (!c.empty() && c.front() == ' ') c.erase(c.begin());
  const std::vector<std::string> words = split_words(c);
  const std::string verb = words.empty() ? std::string() : words[0];
  if (verb == "reset" && words.size() <= 2) {
    const std::string how = words.size() == 2 ? words[1] : "run";
    if (how == "halt" || how == "init") {
      target_.reset();
      mode_ = Mode::Halted;
      return "board reset; the core waits at the reset vector\n";
    }
    if (how == "run") {
      target_.reset();
      mode_ = Mode::Free;
      return "board reset; the core runs (monitor halt halts it)\n";
    }
  }
  if (c == "halt") {
    const bool was_running = mode_ == Mode::Free;
    mode_ = Mode::Halted;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s at pc 0x%08x\n", was_running ? "halted" : "already halted",
                  static_cast<unsigned>(target_.read_register(reg::kPc)));
    return buf;
  }
  if (c == "resume") {
    mode_ = Mode::Free;
    return "the core runs (monitor halt halts it)\n";
  }
  if (verb == "reg") return monitor_register(words);
  if (verb.size() == 3 && verb[0] == 'm' && (verb[1] == 'd' || verb[1] == 'w') &&
      (verb[2] == 'w' || verb[2] == 'h' || verb[2] == 'b')) {
    return monitor_memory(verb[1], verb[2], words);
  }
  if (c == "arm semihosting enable" || c == "arm semihosting disable") {
    return target_.set_semihosting(c.ends_with("enable")) + "\n";
  }
  if (c == "time") {
    const Cycles now = target_.now();
    char buf[96];
    std::snprintf(buf, sizeof buf, "virtual time %.9f s, %llu cycles\n", static_cast<double>(now) / kCoreClockHz,
                  static_cast<unsigned long long>(now));
    return buf;
  }
  if (c == "uart") return target_.uart_text();
  if (c == "trace off") {
    const std::string err = target_.set_trace_file({});
    return err.empty() ? "trace stopped\n" : err + "\n";
  }
  if (c.starts_with("trace ")) {
    std::string path = c.substr(6);
    const std::string err = target_.set_trace_file(path);
    return err.empty() ? "tracing peripheral accesses to " + path + "\n" : err + "\n";
  }
  if (c == "help" || c.empty()) return kMonitorHelp;
  return "unknown monitor command '" + c + "'\n" + kMonitorHelp;
}

// reg: every register as "name (/32): 0x........"; reg NAME; reg NAME VALUE.
std::string Session::monitor_register(const std::vector<std::string>& words) {
  const auto line = [&](int n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s (/32): 0x%08x\n", register_name(n),
                  static_cast<unsigned>(target_.read_register(n)));
    return std::string(buf);
  };
  if (words.size() == 1) {
    std::string out;
    for (int n = 0; n < reg::kCount; ++n) out += line(n);
    return out;
  }
  int n = 0;
  while (n < reg::kCount && words[1] != register_name(n)) ++n;
  if (n == reg::kCount || words.size() > 3) return "usage: reg [NAME [VALUE]], NAME as in monitor reg\n";
  if (words.size() == 3) {
    const auto v = parse_number(words[2]);
    if (!v) return "reg: '" + words[2] + "' is no number\n";
    target_.write_register(n, *v);
  }
  return line(n);
}

// md[whb] ADDR [COUNT] and mw[whb] ADDR VALUE [COUNT], lines of 32 bytes as
// probe servers print them.
std::string Session::monitor_memory(char op, char width, const std::vector<std::string>& words) {
  const unsigned size = width == 'w' ? 4 : width == 'h' ? 2 : 1;
  const std::string name = words[0];
  const bool display = op == 'd';
  const std::size_t min_words = display ? 2 : 3;
  if (words.size() < min_words || words.size() > min_words + 1) {
    return "usage: " + name + (display ? " ADDR [COUNT]\n" : " ADDR VALUE [COUNT]\n");
  }
  const auto address = parse_number(words[1]);
  const auto value = display ? std::optional<std::uint32_t>(0) : parse_number(words[2]);
  const auto count = words.size() > min_words ? parse_number(words[min_words]) : std::optional<std::uint32_t>(1);
  if (!address || !value || !count) return name + ": addresses, values and counts are decimal or 0x hexadecimal\n";
  constexpr std::uint32_t kMaxBytes = 64 * 1024;
  if (*count == 0 || *count > kMaxBytes / size) return name + ": COUNT is 1.." + std::to_string(kMaxBytes / size) + "\n";
  if (*address % size) return name + ": the address is not aligned to the access\n";
  const std::uint32_t bytes = *count * size;
  if (*address + std::uint64_t{bytes} > (std::uint64_t{1} << 32)) return name + ": the range passes the end of memory\n";
  if (!display) {
    if (size < 4 && *value >> (8 * size)) return name + ": the value does not fit the access\n";
    std::vector<std::uint8_t> one(size);
    for (unsigned b = 0; b < size; ++b) one[b] = static_cast<std::uint8_t>(*value >> (8 * b));
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (!target_.write_memory(*address + i * size, one)) return name + ": nothing to write at that address\n";
    }
    return {};
  }
  std::vector<std::uint8_t> data(bytes);
  if (!target_.read_memory(*address, data)) return name + ": nothing to read at that address\n";
  std::string out;
  char buf[16];
  for (std::uint32_t i = 0; i < bytes; i += size) {
    if (i % 32 == 0) {
      if (i) out += '\n';
      std::snprintf(buf, sizeof buf, "0x%08x:", static_cast<unsigned>(*address + i));
      out += buf;
    }
    std::uint32_t v = 0;
    for (unsigned b = 0; b < size; ++b) v |= std::uint32_t{data[i + b]} << (8 * b);
    std::snprintf(buf, sizeof buf, " %0*x", static_cast<int>(2 * size), static_cast<unsigned>(v));
    out += buf;
  }
  return out + "\n";
}

}  // namespace orlix::sim::gdb
