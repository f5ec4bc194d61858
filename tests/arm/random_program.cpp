#include "random_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "generator.h"

namespace orlix::sim::arm::differential {
namespace {

using lockstep::Rng;

constexpr unsigned kLr = 14;
constexpr std::uint32_t kProgramRegs = 1u << 13 | 1u << 14 | 1u << 15;  // SP, LR, PC: the structure's
constexpr unsigned kEq = 0, kNe = 1;
constexpr std::uint32_t kSysTickCsr = 0xE000E010;
constexpr std::uint32_t kSysTickHandler = 0x100, kHardFaultHandler = 0x180;

// Thumb code at a fixed address, with labels for the branches that go
// forward (resolved by finish()).
class Code {
 public:
  explicit Code(std::uint32_t base) : base_(base) {}
  std::uint32_t here() const { return base_ + 2 * static_cast<std::uint32_t>(hw_.size()); }
  void t16(std::uint16_t h) {
    starts_[here()] = 2;
    hw_.push_back(h);
  }
  void t32(std::uint16_t h1, std::uint16_t h2) {
    starts_[here()] = 4;
    hw_.push_back(h1);
    hw_.push_back(h2);
  }
  void data(std::uint16_t h) { hw_.push_back(h); }
  // Position-independent code made elsewhere (no labels).
  void append(const Code& c) {
    for (const auto& [address, size] : c.starts_) starts_[here() + (address - c.base_)] = size;
    hw_.insert(hw_.end(), c.hw_.begin(), c.hw_.end());
  }
  std::uint32_t size() const { return 2 * static_cast<std::uint32_t>(hw_.size()); }

  int label() {
    labels_.push_back(0);
    return static_cast<int>(labels_.size() - 1);
  }
  void bind(int l) { labels_[static_cast<std::size_t>(l)] = here(); }
  std::uint32_t address(int l) const { return labels_[static_cast<std::size_t>(l)]; }

  void b(int l) { fixup(Fix::B, l); }
  void bl(int l) { fixup(Fix::Bl, l); }
  // A conditional branch back to a bound label: the 16-bit form where it reaches.
  void b_back(unsigned cond, int l) {
    const std::int32_t offset = static_cast<std::int32_t>(address(l) - (here() + 4));
    if (offset >= -256) {
      t16(static_cast<std::uint16_t>(0xD000 | cond << 8 | ((offset >> 1) & 0xFF)));
    } else {
      t32(0, 0);
      encode_b_cond(hw_.size() - 2, cond, offset);
    }
  }
  // TBB/TBH table entries for the labels, from the table's start.
  void table(const std::vector<int>& cases, bool halfwords) {
    const std::uint32_t base = here();
    for (std::size_t k = 0; k < cases.size(); ++k) {
      if (halfwords || k % 2 == 0) hw_.push_back(0);
      tables_.push_back({hw_.size() - 1, cases[k], base, halfwords, !halfwords && k % 2 == 1});
    }
  }

  void finish() {
    for (const Fixup& f : fixups_) {
      const std::uint32_t pc = base_ + 2 * static_cast<std::uint32_t>(f.at);
      const std::int32_t offset = static_cast<std::int32_t>(address(f.label) - (pc + 4));
      const std::uint32_t o = static_cast<std::uint32_t>(offset);
      const std::uint32_t s = (o >> 24) & 1, i1 = (o >> 23) & 1, i2 = (o >> 22) & 1;
      const std::uint32_t j1 = (~i1 ^ s) & 1, j2 = (~i2 ^ s) & 1;
      hw_[f.at] = static_cast<std::uint16_t>(0xF000 | s << 10 | ((o >> 12) & 0x3FF));
      hw_[f.at + 1] = static_cast<std::uint16_t>((f.kind == Fix::Bl ? 0xD000 : 0x9000) | j1 << 13 | j2 << 11 |
                                                 ((o >> 1) & 0x7FF));
    }
    for (const Entry& e : tables_) {
      const std::uint32_t v = (address(e.label) - e.base) / 2;
      if (e.halfwords) {
        hw_[e.at] = static_cast<std::uint16_t>(v);
      } else {
        hw_[e.at] = static_cast<std::uint16_t>(e.high ? (hw_[e.at] & 0xFF) | v << 8 : v);
      }
    }
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> b(size());
    if (!b.empty()) std::memcpy(b.data(), hw_.data(), b.size());  // an empty program has no data() to copy from
    return b;
  }
  const std::map<std::uint32_t, unsigned>& starts() const { return starts_; }
  void encode_b_cond(std::size_t at, unsigned cond, std::int32_t offset) {
    const std::uint32_t o = static_cast<std::uint32_t>(offset);
    hw_[at] = static_cast<std::uint16_t>(0xF000 | ((o >> 20) & 1) << 10 | cond << 6 | ((o >> 12) & 0x3F));
    hw_[at + 1] = static_cast<std::uint16_t>(0x8000 | ((o >> 18) & 1) << 13 | ((o >> 19) & 1) << 11 | ((o >> 1) & 0x7FF));
  }

 private:
  enum class Fix { B, Bl };
  struct Fixup {
    Fix kind;
    std::size_t at;
    int label;
  };
  struct Entry {
    std::size_t at;
    int label;
    std::uint32_t base;
    bool halfwords, high;
  };
  void fixup(Fix kind, int l) {
    fixups_.push_back({kind, hw_.size(), l});
    t32(0, 0);
  }

  std::uint32_t base_;
  std::vector<std::uint16_t> hw_;
  std::vector<std::uint32_t> labels_;
  std::vector<Fixup> fixups_;
  std::vector<Entry> tables_;
  std::map<std::uint32_t, unsigned> starts_;
};

// ---- encodings the structure uses ----

void movw(Code& c, unsigned d, std::uint32_t v, bool top = false) {
  c.t32(static_cast<std::uint16_t>((top ? 0xF2C0 : 0xF240) | ((v >> 11) & 1) << 10 | ((v >> 12) & 0xF)),
        static_cast<std::uint16_t>(((v >> 8) & 7) << 12 | d << 8 | (v & 0xFF)));
}
void mov32(Code& c, unsigned d, std::uint32_t v) {
  movw(c, d, v & 0xFFFF);
  if (v >> 16) movw(c, d, v >> 16, true);
}
void ldr_w(Code& c, unsigned t, unsigned n, unsigned imm12) {
  c.t32(static_cast<std::uint16_t>(0xF8D0 | n), static_cast<std::uint16_t>(t << 12 | imm12));
}
void str_w(Code& c, unsigned t, unsigned n, unsigned imm12) {
  c.t32(static_cast<std::uint16_t>(0xF8C0 | n), static_cast<std::uint16_t>(t << 12 | imm12));
}

// The instruction may write the PC (a branch, a load of the PC, a
// supervisor call): the structure makes the program's control flow.
bool writes_pc(const lockstep::Instruction& i) {
  const std::uint16_t h = i.hw[0], h2 = i.hw[1];
  if (i.size == 2) {
    if ((h & 0xF000) == 0xD000 || (h & 0xF800) == 0xE000) return true;   // B<c>, UDF, SVC, B
    if ((h & 0xFF00) == 0x4700 || (h & 0xF500) == 0xB100) return true;   // BX, BLX, CBZ, CBNZ
    if ((h & 0xFF00) == 0xBD00 || (h & 0xFF00) == 0xBE00) return true;   // POP {.., PC}, BKPT
    const unsigned d = ((h >> 4) & 8) | (h & 7);
    return (h & 0xFC00) == 0x4400 && (h & 0x0300) != 0x0100 && d == 15;  // ADD PC / MOV PC
  }
  if ((h & 0xF800) == 0xF000 && (h2 & 0x8000)) return true;  // branches and miscellaneous control
  if ((h & 0xFFF0) == 0xE8D0 && (h2 & 0xFFE0) == 0xF000) return true;  // TBB, TBH
  if (((h & 0xFFD0) == 0xE890 || (h & 0xFFD0) == 0xE910) && (h2 & 0x8000)) return true;  // LDM {.., PC}
  return (h & 0xFF70) == 0xF850 && (h2 >> 12) == 15;  // LDR PC
}

class Builder {
 public:
  explicit Builder(std::uint64_t seed) : rng_(seed), gen_(rng_, regs_) {
    for (const lockstep::EncodingClass& c : lockstep::encoding_classes()) {
      static constexpr std::string_view kLeftOut[] = {"t16_branch", "t32_branch", "t32_table_branch", "system",
                                                      "faults", "it_continuation", "t16_push_pop", "it_block"};
      if (std::find(std::begin(kLeftOut), std::end(kLeftOut), c.name) == std::end(kLeftOut)) classes_.push_back(&c);
      if (std::string_view(c.name) == "it_block") it_block_ = &c;
    }
  }

  Program build(std::uint64_t seed) {
    Program p;
    p.seed = seed;
    p.flash.resize(kFlashSize);
    for (auto& b : p.flash) b = static_cast<std::uint8_t>(rng_.u32());
    p.busy_cycles = 8 + rng_.below(300);
    const std::uint32_t reload = rng_.chance(4) ? 20 + rng_.below(200) : 200 + rng_.below(4000);

    Code handlers(kSysTickHandler);
    // SysTick: count the ticks, read the device's status.
    mov32(handlers, 0, kTicks);
    handlers.t16(0x6801);  // ldr r1, [r0]
    handlers.t16(0x3101);  // adds r1, #1
    handlers.t16(0x6001);  // str r1, [r0]
    mov32(handlers, 2, kDevice);
    handlers.t16(0x6813);  // ldr r3, [r2]
    handlers.t16(0x6043);  // str r3, [r0, #4]
    handlers.t16(0x4770);  // bx lr

    Code& c = main_;
    mov32(c, 0, kSysTickCsr);
    mov32(c, 1, reload);
    str_w(c, 1, 0, 4);  // RVR
    str_w(c, 1, 0, 8);  // CVR: any write clears it
    c.t16(0x2107);      // movs r1, #7: enable, interrupt, core clock
    str_w(c, 1, 0, 0);
    for (unsigned r = 0; r < 13; ++r) mov32(c, r, gen_.operand());
    const int top = c.label();
    c.bind(top);
    for (unsigned n = 10 + rng_.below(30); n; --n) piece(c, Place::Main);
    c.b(top);
    // The callees, after the main loop.
    for (; leaves_done_ < leaves_.size(); ++leaves_done_) {
      c.bind(leaves_[leaves_done_]);
      body(c, Place::Leaf, 1 + rng_.below(4));
      c.t16(0x4770);  // bx lr
    }
    for (std::size_t k = 0; k < functions_.size(); ++k) {
      c.bind(functions_[k]);
      c.t16(0xB5F0);  // push {r4-r7, lr}
      body(c, Place::Function, 1 + rng_.below(5));
      c.t16(0xBDF0);  // pop {r4-r7, pc}
    }
    // Leaves that functions called after the loop above made them.
    for (std::size_t k = leaves_done_; k < leaves_.size(); ++k) {
      c.bind(leaves_[k]);
      body(c, Place::Leaf, 1 + rng_.below(4));
      c.t16(0x4770);
    }
    c.finish();
    ram_.finish();

    auto put = [&](const Code& code, std::uint32_t at) {
      const auto b = code.bytes();
      if (!b.empty()) std::memcpy(&p.flash[at], b.data(), b.size());
    };
    put(handlers, kSysTickHandler);
    Code hang(kHardFaultHandler);
    hang.t16(0xE7FE);  // b .
    put(hang, kHardFaultHandler);
    put(c, kMainCode);
    auto vector = [&](unsigned n, std::uint32_t v) { std::memcpy(&p.flash[4 * n], &v, 4); };
    vector(0, kStackTop);
    vector(1, kMainCode | 1u);
    for (unsigned n = 2; n < 15; ++n) vector(n, kHardFaultHandler | 1u);
    vector(15, kSysTickHandler | 1u);
    p.ram_code = ram_.bytes();
    p.code_end = kMainCode + c.size();
    for (const Code* code : {&handlers, &hang, &c, &ram_}) {
      for (const auto& [address, size] : code->starts()) p.instructions[address] = size;
    }
    return p;
  }

 private:
  enum class Place { Main, Function, Leaf, Loop, Ram };

  // One group of the lockstep generator, its fix-ups made by MOVW/MOVT
  // before it. The structure's registers (SP, LR, PC) stay its own.
  void group(Code& c) {
    while (true) {
      const lockstep::EncodingClass& cls = rng_.chance(5) ? *it_block_ : *classes_[rng_.below(
                                                                           static_cast<std::uint32_t>(classes_.size()))];
      const lockstep::Group g = gen_.generate(cls);
      const std::uint32_t fixed = gen_.fixed_registers();
      if ((gen_.written_registers() | fixed) & kProgramRegs) continue;
      if (!g.patches.empty() || g.faults || g.it_state) continue;
      if (std::any_of(g.instructions.begin(), g.instructions.end(), writes_pc)) continue;
      for (unsigned r = 0; r < 13; ++r) {
        if (fixed >> r & 1) mov32(c, r, regs_.r[r]);
      }
      for (const lockstep::Instruction& i : g.instructions) {
        i.size == 4 ? c.t32(i.hw[0], i.hw[1]) : c.t16(i.hw[0]);
      }
      return;
    }
  }
  void groups(Code& c, unsigned n) {
    while (n--) group(c);
  }
  void body(Code& c, Place where, unsigned n) {
    while (n--) piece(c, where);
  }

  void piece(Code& c, Place where) {
    const bool calls = where == Place::Main || where == Place::Function || where == Place::Loop;
    switch (rng_.below(16)) {
      case 0:
        if (calls) return call_leaf(c);
        break;
      case 1:
        if (where == Place::Main) return call_function(c);
        break;
      case 2:
        if (where == Place::Main || where == Place::Function) return counted_loop(c);
        break;
      case 3: return device_poll(c);
      case 4: return tick_wait(c);
      case 5: return device_store(c);
      case 6:
        if (where == Place::Main) return call_ram(c);
        break;
      case 7: return table_branch(c);
      case 8:
      case 9: return conditional_skip(c);
      default: break;
    }
    groups(c, 1 + rng_.below(3));
  }

  void call_leaf(Code& c) {
    if (leaves_.empty() || (leaves_.size() < 6 && rng_.chance(2))) leaves_.push_back(c.label());
    c.bl(leaves_[rng_.below(static_cast<std::uint32_t>(leaves_.size()))]);
  }
  void call_function(Code& c) {
    if (functions_.empty() || (functions_.size() < 4 && rng_.chance(2))) functions_.push_back(c.label());
    c.bl(functions_[rng_.below(static_cast<std::uint32_t>(functions_.size()))]);
  }
  // for (n) { body }: the count in RAM, the body free to use every register.
  void counted_loop(Code& c) {
    const std::uint32_t counter = kCounters + 4 * (counters_++ % 64);
    mov32(c, 12, counter);
    movw(c, 11, 1 + rng_.below(6));
    str_w(c, 11, 12, 0);
    const int top = c.label();
    c.bind(top);
    body(c, Place::Loop, 1 + rng_.below(3));
    mov32(c, 12, counter);
    ldr_w(c, 11, 12, 0);
    c.t32(0xF1BB, 0x0B01);  // subs.w r11, r11, #1
    str_w(c, 11, 12, 0);
    c.b_back(kNe, top);
  }
  // A write of the device's data register, then its status polled until
  // ready: a loop of load, test, branch (the 16-bit or the 32-bit forms).
  void device_poll(Code& c) {
    if (rng_.chance(2)) {
      mov32(c, 2, kDevice);
      c.t16(static_cast<std::uint16_t>(0x6050 | rng_.below(8)));  // str rN, [r2, #4]
      const int top = c.label();
      c.bind(top);
      c.t16(0x6813);  // ldr r3, [r2]
      c.t16(0x069B);  // lsls r3, r3, #26
      c.b_back(5, top);  // bpl
    } else {
      mov32(c, 12, kDevice);
      str_w(c, rng_.below(13), 12, kDeviceData);
      const int top = c.label();
      c.bind(top);
      ldr_w(c, 11, 12, kDeviceStatus);
      c.t32(0xF01B, 0x0F20);  // tst.w r11, #0x20
      c.b_back(kEq, top);
    }
  }
  // Waits for the next SysTick: a loop on the tick count in RAM, which the
  // loop skip jumps over.
  void tick_wait(Code& c) {
    mov32(c, 12, kTicks);
    ldr_w(c, 10, 12, 0);
    const int top = c.label();
    c.bind(top);
    ldr_w(c, 11, 12, 0);
    c.t16(0x45D3);  // cmp r11, r10
    c.b_back(kEq, top);
  }
  void device_store(Code& c) {
    mov32(c, 12, kDevice);
    const unsigned t = rng_.below(13);
    switch (rng_.below(3)) {
      case 0: str_w(c, t, 12, kDeviceData); break;
      case 1: c.t32(0xF88C, static_cast<std::uint16_t>(t << 12 | kDeviceData)); break;  // strb.w
      default: c.t32(0xF8AC, static_cast<std::uint16_t>(t << 12 | kDeviceData)); break;  // strh.w
    }
  }
  // A function in RAM (called by BLX) that stores over its own code one to
  // three instructions ahead, then runs it.
  void call_ram(Code& c) {
    if (ram_functions_.empty() || (ram_functions_.size() < 4 && rng_.chance(2))) ram_functions_.push_back(ram_function());
    mov32(c, 12, ram_functions_[rng_.below(static_cast<std::uint32_t>(ram_functions_.size()))] | 1u);
    c.t16(0x47E0);  // blx r12
  }
  std::uint32_t ram_function() {
    Code& r = ram_;
    const std::uint32_t entry = r.here();
    // The code overwritten and its replacement: two 16-bit instructions or
    // one 32-bit, of registers r0-r4 and immediates only, so that a part of
    // one over the other of the same shape is an instruction too.
    auto slot16 = [&] {  // movs/adds/subs rD, #imm8
      static constexpr std::uint16_t kOps[3] = {0x2000, 0x3000, 0x3800};
      return static_cast<std::uint32_t>(kOps[rng_.below(3)] | rng_.below(5) << 8 | rng_.bits(8));
    };
    auto code = [&](bool wide) -> std::uint32_t {
      if (!wide) return slot16() | slot16() << 16;
      if (rng_.chance(2)) return (0xF100u | rng_.below(5)) | (rng_.below(5) << 8 | rng_.bits(8)) << 16;  // add.w rD, rN, #imm8
      const std::uint32_t v = rng_.bits(16);  // movw rD, #imm16
      return (0xF240u | ((v >> 11) & 1) << 10 | v >> 12) | (((v >> 8) & 7) << 12 | rng_.below(5) << 8 | (v & 0xFF)) << 16;
    };
    const bool old_wide = rng_.chance(2);
    const unsigned form = rng_.below(4);  // a word (STR or STR.W), a halfword, a byte
    const bool new_wide = form < 2 ? rng_.chance(2) : old_wide;
    const std::uint32_t old_code = code(old_wide), new_code = code(new_wide);
    const unsigned offset = form < 2 ? 0 : form == 2 ? 2 * rng_.below(2) : rng_.below(4);
    mov32(r, 6, new_code >> (8 * offset));
    auto filler = [&](bool wide) {
      if (wide) {
        r.t32(0xF105, static_cast<std::uint16_t>(0x0500 | rng_.bits(8)));  // add.w r5, r5, #imm8
      } else {
        r.t16(static_cast<std::uint16_t>(0x3500 | rng_.bits(8)));  // adds r5, #imm8
      }
    };
    std::vector<bool> fillers;
    for (unsigned k = rng_.below(3); k; --k) fillers.push_back(rng_.chance(3));
    const std::uint32_t adr_at = r.here();
    std::uint32_t ahead = adr_at + 2 + (form == 1 ? 4 : 2);
    for (bool wide : fillers) ahead += wide ? 4 : 2;
    if (ahead % 4) fillers.push_back(false);
    ahead = (ahead + 3) & ~3u;
    r.t16(static_cast<std::uint16_t>(0xA700 | (ahead - ((adr_at + 4) & ~3u)) / 4));  // adr r7, ahead
    switch (form) {
      case 0: r.t16(0x603E); break;                                                            // str r6, [r7]
      case 1: r.t32(0xF8C7, 0x6000); break;                                                    // str.w r6, [r7]
      case 2: r.t16(static_cast<std::uint16_t>(0x803E | (offset / 2) << 6)); break;            // strh r6, [r7, #off]
      default: r.t16(static_cast<std::uint16_t>(0x703E | offset << 6)); break;                 // strb r6, [r7, #off]
    }
    for (bool wide : fillers) filler(wide);
    old_wide ? r.t32(static_cast<std::uint16_t>(old_code), static_cast<std::uint16_t>(old_code >> 16))
             : (r.t16(static_cast<std::uint16_t>(old_code)), r.t16(static_cast<std::uint16_t>(old_code >> 16)));
    body(r, Place::Ram, 1 + rng_.below(3));
    r.t16(0x4770);  // bx lr
    return entry;
  }
  // TBB/TBH on an index of 0 to n-1, each case a few groups, then on (TBH
  // where a byte would not reach).
  void table_branch(Code& c) {
    const unsigned n = 2 + rng_.below(4);
    std::vector<Code> bodies;
    std::uint32_t size = 0;
    for (unsigned k = 0; k < n; ++k) {
      bodies.emplace_back(0);
      groups(bodies.back(), 1 + rng_.below(2));
      size += bodies.back().size() + 4;
    }
    const bool halfwords = size + 2 * n > 500 || rng_.chance(2);
    movw(c, 11, rng_.below(n));
    if (n == 2 || n == 4) {
      c.t32(static_cast<std::uint16_t>(0xF000 | rng_.below(13)), static_cast<std::uint16_t>(0x0B00 | (n - 1)));  // and.w r11, rX, #n-1
    }
    c.t32(0xE8DF, static_cast<std::uint16_t>(0xF00B | (halfwords ? 0x10 : 0)));  // tbb/tbh [pc, r11]
    std::vector<int> cases;
    for (unsigned k = 0; k < n; ++k) cases.push_back(c.label());
    c.table(cases, halfwords);
    const int join = c.label();
    for (unsigned k = 0; k < n; ++k) {
      c.bind(cases[k]);
      c.append(bodies[k]);
      if (k + 1 < n) c.b(join);
    }
    c.bind(join);
  }
  // A compare and a conditional branch (CBZ/CBNZ, B<c> or B<c>.W) over a
  // few groups.
  void conditional_skip(Code& c) {
    Code skipped(0);
    groups(skipped, 1 + rng_.below(3));
    const std::uint32_t size = skipped.size();
    const unsigned n = rng_.below(8), m = rng_.below(8);
    if (size <= 128 && rng_.chance(3)) {
      const std::uint32_t imm = size - 2;
      c.t16(static_cast<std::uint16_t>(0xB100 | rng_.bits(1) << 11 | (imm >> 6) << 9 | ((imm >> 1) & 0x1F) << 3 | n));
    } else {
      c.t16(static_cast<std::uint16_t>(0x4280 | m << 3 | n));  // cmp rN, rM
      const unsigned cond = rng_.below(14);
      if (size <= 256 && rng_.chance(2)) {
        c.t16(static_cast<std::uint16_t>(0xD000 | cond << 8 | ((size - 2) >> 1)));
      } else {
        c.t32(0, 0);
        c.encode_b_cond(c.size() / 2 - 2, cond, static_cast<std::int32_t>(size));
      }
    }
    c.append(skipped);
  }

  Rng rng_;
  lockstep::CoreRegs regs_;
  lockstep::Generator gen_;
  std::vector<const lockstep::EncodingClass*> classes_;
  const lockstep::EncodingClass* it_block_ = nullptr;
  Code main_{kMainCode}, ram_{kRamCode};
  std::vector<int> leaves_, functions_;
  std::size_t leaves_done_ = 0;
  std::vector<std::uint32_t> ram_functions_;
  unsigned counters_ = 0;
};

}  // namespace

Program random_program(std::uint64_t seed) { return Builder(seed).build(seed); }

std::string listing(const Program& p, std::uint32_t address, unsigned before, unsigned after) {
  auto at = p.instructions.lower_bound(address);
  for (unsigned k = 0; k < before && at != p.instructions.begin(); ++k) --at;
  std::string s;
  for (unsigned k = 0; k < before + after + 1 && at != p.instructions.end(); ++k, ++at) {
    const auto [a, size] = *at;
    const std::uint8_t* b = a >= kRamCode ? &p.ram_code[a - kRamCode] : &p.flash[a];
    lockstep::Instruction i;
    i.size = size;
    i.hw[0] = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    if (size == 4) i.hw[1] = static_cast<std::uint16_t>(b[2] | b[3] << 8);
    char line[96];
    std::snprintf(line, sizeof line, "%s %08X: %-9X %s\n", a == address ? "=>" : "  ", a, i.encoding(),
                  lockstep::disassemble(i, a).c_str());
    s += line;
  }
  return s;
}

}  // namespace orlix::sim::arm::differential
