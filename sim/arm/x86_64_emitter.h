// A small x86-64 assembler: the handful of instruction forms the block
// translator emits, encoded into a byte buffer. Registers are the 64-bit
// ones' numbers; 32-bit forms are the default (they zero the upper half, as
// the hardware does). Memory operands are [base + disp] and
// [base + index]; no RIP-relative, no scaled index.
//
// Byte-register forms use AL, CL, DL and BL only, which need no REX prefix.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace orlix::sim::arm::x64 {

enum Reg : std::uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };

// Condition codes, in the encoding's order (Jcc/SETcc low nibble).
enum Cond : std::uint8_t { o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g };

// The eight classic ALU operations, by their /digit.
enum Alu : std::uint8_t { add, or_, adc, sbb, and_, sub, xor_, cmp };

// Shifts and rotates by an immediate, by their /digit.
enum Shift : std::uint8_t { rol = 0, ror = 1, shl = 4, shr = 5, sar = 7 };

struct Mem {
  Reg base;
  std::int32_t disp = 0;
};
struct Indexed {
  Reg base, index;
};

class Emitter {
 public:
  // The bytes written so far.
  std::vector<std::uint8_t> code() const { return {code_.begin(), code_.begin() + static_cast<std::ptrdiff_t>(size_)}; }
  std::size_t size() const { return size_; }

  // ---- moves ------------------------------------------------------------------
  void mov(Reg dst, Reg src) { op_rr(0x89, src, dst, false); }                 // mov r32, r32
  void mov(Reg dst, Mem m) { op_rm(0x8B, dst, m, false); }                      // mov r32, [m]
  void mov(Mem m, Reg src) { op_rm(0x89, src, m, false); }                      // mov [m], r32
  void mov64(Reg dst, Mem m) { op_rm(0x8B, dst, m, true); }                     // mov r64, [m]
  void mov64(Mem m, Reg src) { op_rm(0x89, src, m, true); }                     // mov [m], r64
  void mov(Reg dst, std::uint32_t imm) {                                        // mov r32, imm32
    rex(false, 0, 0, dst);
    byte(0xB8 + (dst & 7));
    u32(imm);
  }
  void mov64(Reg dst, std::uint64_t imm) {                                      // mov r64, imm64
    rex(true, 0, 0, dst, true);
    byte(0xB8 + (dst & 7));
    u64(imm);
  }
  void mov(Mem m, std::uint32_t imm) {                                          // mov dword [m], imm32
    op_rm(0xC7, Reg(0), m, false);
    u32(imm);
  }
  void mov8(Mem m, std::uint8_t imm) {                                          // mov byte [m], imm8
    op_rm(0xC6, Reg(0), m, false);
    byte(imm);
  }
  void mov16(Mem m, std::uint16_t imm) {                                        // mov word [m], imm16
    byte(0x66);
    op_rm(0xC7, Reg(0), m, false);
    byte(static_cast<std::uint8_t>(imm));
    byte(static_cast<std::uint8_t>(imm >> 8));
  }
  void movzx8(Reg dst, Mem m) { op_rm2(0xB6, dst, m); }                         // movzx r32, byte [m]
  void movzx8(Reg dst, Indexed m) { op_rx2(0xB6, dst, m); }
  void movzx16(Reg dst, Indexed m) { op_rx2(0xB7, dst, m); }
  void movsx8(Reg dst, Indexed m) { op_rx2(0xBE, dst, m); }
  void movsx16(Reg dst, Indexed m) { op_rx2(0xBF, dst, m); }
  void mov(Reg dst, Indexed m) { op_rx(0x8B, dst, m, false); }                  // mov r32, [b + i]
  void mov(Indexed m, Reg src) { op_rx(0x89, src, m, false); }                  // mov [b + i], r32
  void mov16(Indexed m, Reg src) {                                              // mov [b + i], r16
    byte(0x66);
    op_rx(0x89, src, m, false);
  }
  void mov8(Indexed m, Reg src) { op_rx(0x88, src, m, false); }                 // mov [b + i], r8 (al..bl)
  void movzx8(Reg dst, Reg src) { op_rr2(0xB6, dst, src); }                     // movzx r32, r8 (al..bl)
  void movzx16(Reg dst, Reg src) { op_rr2(0xB7, dst, src); }
  void movsx8(Reg dst, Reg src) { op_rr2(0xBE, dst, src); }
  void movsx16(Reg dst, Reg src) { op_rr2(0xBF, dst, src); }

  // ---- arithmetic ---------------------------------------------------------------
  void alu(Alu op, Reg dst, Reg src) { op_rr(static_cast<std::uint8_t>(op * 8 + 1), src, dst, false); }
  void alu(Alu op, Reg dst, Mem m) { op_rm(static_cast<std::uint8_t>(op * 8 + 3), dst, m, false); }
  void alu(Alu op, Reg dst, std::uint32_t imm) {                                // op r32, imm32
    rex(false, 0, 0, dst);
    byte(0x81);
    byte(static_cast<std::uint8_t>(0xC0 | (op << 3) | (dst & 7)));
    u32(imm);
  }
  void alu64(Alu op, Mem m, std::int32_t imm) {                                 // op qword [m], imm32
    op_rm(0x81, Reg(op), m, true);
    u32(static_cast<std::uint32_t>(imm));
  }
  void alu64(Alu op, Reg dst, std::int32_t imm) {                              // op r64, imm32
    rex(true, 0, 0, dst);
    byte(0x81);
    byte(static_cast<std::uint8_t>(0xC0 | (op << 3) | (dst & 7)));
    u32(static_cast<std::uint32_t>(imm));
  }
  void alu64(Alu op, Reg dst, Mem m) { op_rm(static_cast<std::uint8_t>(op * 8 + 3), dst, m, true); }
  void alu(Alu op, Mem m, std::uint32_t imm) {                                  // op dword [m], imm32
    op_rm(0x81, Reg(op), m, false);
    u32(imm);
  }
  void alu8(Alu op, Mem m, std::uint8_t imm) {                                  // op byte [m], imm8
    op_rm(0x80, Reg(op), m, false);
    byte(imm);
  }
  void alu8(Alu op, Reg dst, Mem m) { op_rm(static_cast<std::uint8_t>(op * 8 + 2), dst, m, false); }  // op r8, [m]
  void alu8(Alu op, Reg dst, std::uint8_t imm) {                                // op r8, imm8 (al..bl)
    byte(0x80);
    byte(static_cast<std::uint8_t>(0xC0 | (op << 3) | (dst & 7)));
    byte(imm);
  }
  void alu8(Alu op, Reg dst, Reg src) { op_rr(static_cast<std::uint8_t>(op * 8), src, dst, false); }  // op r8, r8
  void test(Reg a, Reg b) { op_rr(0x85, b, a, false); }
  void test(Reg a, std::uint32_t imm) {                                         // test r32, imm32
    rex(false, 0, 0, a);
    byte(0xF7);
    byte(static_cast<std::uint8_t>(0xC0 | (a & 7)));
    u32(imm);
  }
  void test16(Mem m, std::uint16_t imm) {                                       // test word [m], imm16
    byte(0x66);
    op_rm(0xF7, Reg(0), m, false);
    byte(static_cast<std::uint8_t>(imm));
    byte(static_cast<std::uint8_t>(imm >> 8));
  }
  void shift(Shift op, Reg dst, std::uint8_t amount) {                          // op r32, imm8
    rex(false, 0, 0, dst);
    byte(0xC1);
    byte(static_cast<std::uint8_t>(0xC0 | (op << 3) | (dst & 7)));
    byte(amount);
  }
  void bt(Reg r, std::uint8_t bit) { bit_test(false, r, bit); }                // CF = bit of r32
  void bt64(Reg r, std::uint8_t bit) { bit_test(true, r, bit); }                // CF = bit of r64
  void not_(Reg r) { unary(2, r); }
  void neg(Reg r) { unary(3, r); }
  void imul(Reg dst, Reg src) { op_rr2(0xAF, dst, src); }                       // imul r32, r32
  void imul(Reg dst, Reg src, std::uint32_t imm) {                              // imul r32, r32, imm32
    op_rr(0x69, dst, src, false);
    u32(imm);
  }
  void alu64(Alu op, Reg dst, Reg src) { op_rr(static_cast<std::uint8_t>(op * 8 + 1), src, dst, true); }
  void bswap(Reg r) {
    rex(false, 0, 0, r);
    byte(0x0F);
    byte(static_cast<std::uint8_t>(0xC8 + (r & 7)));
  }
  void lea(Reg dst, Mem m) { op_rm(0x8D, dst, m, false); }                      // lea r32, [m]
  void setcc(Cond c, Mem m) {                                                   // setcc byte [m]
    rex_mem(false, 0, m.base);
    byte(0x0F);
    byte(static_cast<std::uint8_t>(0x90 + c));
    modrm_mem(0, m);
  }
  void setcc(Cond c, Reg r) {                                                   // setcc r8 (al..bl)
    byte(0x0F);
    byte(static_cast<std::uint8_t>(0x90 + c));
    byte(static_cast<std::uint8_t>(0xC0 | (r & 7)));
  }

  // ---- control --------------------------------------------------------------------
  // A forward jump: its rel32 is patched by bind(). Returns the patch site.
  std::size_t jcc(Cond c) {
    byte(0x0F);
    byte(static_cast<std::uint8_t>(0x80 + c));
    u32(0);
    return size_ - 4;
  }
  std::size_t jmp() {
    byte(0xE9);
    u32(0);
    return size_ - 4;
  }
  // The jump whose rel32 is at `site` goes to the current position.
  void bind(std::size_t site) {
    const std::int32_t rel = static_cast<std::int32_t>(size_ - (site + 4));
    std::memcpy(code_.data() + site, &rel, 4);
  }
  void jmp(Reg target) {                                                        // jmp r64
    rex(false, 0, 0, target);
    byte(0xFF);
    byte(static_cast<std::uint8_t>(0xE0 | (target & 7)));
  }
  void call(Reg target) {                                                       // call r64
    rex(false, 0, 0, target);
    byte(0xFF);
    byte(static_cast<std::uint8_t>(0xD0 | (target & 7)));
  }
  void ret() { byte(0xC3); }

 private:
  // Written by index into storage that grows by doubling: the translator
  // writes a few kilobytes per block, byte by byte.
  [[gnu::always_inline]] std::uint8_t* room(std::size_t n) {
    if (size_ + n > code_.size()) [[unlikely]] code_.resize(2 * code_.size());
    std::uint8_t* p = code_.data() + size_;
    size_ += n;
    return p;
  }
  [[gnu::always_inline]] void byte(std::uint8_t b) { *room(1) = b; }
  void u32(std::uint32_t v) { std::memcpy(room(4), &v, 4); }  // little-endian, as the host
  void u64(std::uint64_t v) { std::memcpy(room(8), &v, 8); }
  // REX.W R X B; emitted only when one of them is set (or `force`).
  [[gnu::always_inline]] void rex(bool w, unsigned reg, unsigned index, unsigned base, bool force = false) {
    const std::uint8_t r = static_cast<std::uint8_t>(0x40 | (w << 3) | ((reg >> 3) << 2) | ((index >> 3) << 1) |
                                                     (base >> 3));
    if (r != 0x40 || force) byte(r);
  }
  [[gnu::always_inline]] void rex_mem(bool w, unsigned reg, Reg base) { rex(w, reg, 0, base); }
  // ModRM (+ SIB, displacement) for [base + disp].
  [[gnu::always_inline]] void modrm_mem(unsigned reg, Mem m) {
    const unsigned b = m.base & 7;
    unsigned mod = 2;
    if (m.disp == 0 && b != 5) {
      mod = 0;
    } else if (m.disp >= -128 && m.disp <= 127) {
      mod = 1;
    }
    byte(static_cast<std::uint8_t>((mod << 6) | ((reg & 7) << 3) | b));
    if (b == 4) byte(0x24);  // SIB: base only
    if (mod == 1) byte(static_cast<std::uint8_t>(m.disp));
    if (mod == 2) u32(static_cast<std::uint32_t>(m.disp));
  }
  // ModRM + SIB for [base + index].
  [[gnu::always_inline]] void modrm_indexed(unsigned reg, Indexed m) {
    const unsigned b = m.base & 7;
    const unsigned mod = b == 5 ? 1 : 0;
    byte(static_cast<std::uint8_t>((mod << 6) | ((reg & 7) << 3) | 4));
    byte(static_cast<std::uint8_t>(((m.index & 7) << 3) | b));
    if (mod == 1) byte(0);
  }
  [[gnu::always_inline]] void op_rr(std::uint8_t op, Reg reg, Reg rm, bool w) {
    rex(w, reg, 0, rm);
    byte(op);
    byte(static_cast<std::uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7)));
  }
  [[gnu::always_inline]] void op_rr2(std::uint8_t op, Reg reg, Reg rm) {
    rex(false, reg, 0, rm);
    byte(0x0F);
    byte(op);
    byte(static_cast<std::uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7)));
  }
  [[gnu::always_inline]] void op_rm(std::uint8_t op, Reg reg, Mem m, bool w) {
    rex_mem(w, reg, m.base);
    byte(op);
    modrm_mem(reg, m);
  }
  [[gnu::always_inline]] void op_rm2(std::uint8_t op, Reg reg, Mem m) {
    rex_mem(false, reg, m.base);
    byte(0x0F);
    byte(op);
    modrm_mem(reg, m);
  }
  [[gnu::always_inline]] void op_rx(std::uint8_t op, Reg reg, Indexed m, bool w) {
    rex(w, reg, m.index, m.base);
    byte(op);
    modrm_indexed(reg, m);
  }
  [[gnu::always_inline]] void op_rx2(std::uint8_t op, Reg reg, Indexed m) {
    rex(false, reg, m.index, m.base);
    byte(0x0F);
    byte(op);
    modrm_indexed(reg, m);
  }
  void bit_test(bool w, Reg r, std::uint8_t bit) {
    rex(w, 0, 0, r);
    byte(0x0F);
    byte(0xBA);
    byte(static_cast<std::uint8_t>(0xE0 | (r & 7)));
    byte(bit);
  }
  [[gnu::always_inline]] void unary(unsigned digit, Reg r) {
    rex(false, 0, 0, r);
    byte(0xF7);
    byte(static_cast<std::uint8_t>(0xC0 | (digit << 3) | (r & 7)));
  }

  std::vector<std::uint8_t> code_ = std::vector<std::uint8_t>(4096);
  std::size_t size_ = 0;
};

}  // namespace orlix::sim::arm::x64
