// The block translator's x86-64 encodings, read back by capstone's
// disassembler: each form with the registers whose encodings are special
// (R8 and up need REX; RSP/R12 as a base need a SIB byte; RBP/R13 need a
// displacement).
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "arm/x86_64_emitter.h"

namespace orlix::sim::arm::x64 {
namespace {

std::string disassemble(const std::vector<std::uint8_t>& code) {
  csh h;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &h) != CS_ERR_OK) return "capstone failed";
  cs_insn* insn = nullptr;
  const std::size_t n = cs_disasm(h, code.data(), code.size(), 0x1000, 0, &insn);
  std::string text;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!text.empty()) text += "; ";
    text += std::string(insn[i].mnemonic) + " " + insn[i].op_str;
    bytes += insn[i].size;
  }
  if (bytes != code.size()) text += " <undecoded bytes>";
  cs_free(insn, n);
  cs_close(&h);
  return text;
}

struct Case {
  const char* expected;
  std::function<void(Emitter&)> emit;
};

TEST(X86_64Emitter, EncodingsReadBackAsWritten) {
  const Case cases[] = {
      {"mov eax, dword ptr [r8 + 0x10]", [](Emitter& e) { e.mov(rax, Mem{r8, 16}); }},
      {"mov dword ptr [r8 + 0x3c], edx", [](Emitter& e) { e.mov(Mem{r8, 60}, rdx); }},
      {"mov r11d, dword ptr [rsp]", [](Emitter& e) { e.mov(r11, Mem{rsp, 0}); }},
      {"mov eax, dword ptr [r12 + 0x200]", [](Emitter& e) { e.mov(rax, Mem{r12, 0x200}); }},
      {"mov ecx, dword ptr [rbp]", [](Emitter& e) { e.mov(rcx, Mem{rbp, 0}); }},
      {"mov edx, dword ptr [r13 - 8]", [](Emitter& e) { e.mov(rdx, Mem{r13, -8}); }},
      {"mov rax, qword ptr [rdi + 0x1234]", [](Emitter& e) { e.mov64(rax, Mem{rdi, 0x1234}); }},
      {"mov qword ptr [rdi + 0x80], rax", [](Emitter& e) { e.mov64(Mem{rdi, 0x80}, rax); }},
      {"mov r10d, 0x12345678", [](Emitter& e) { e.mov(r10, 0x12345678u); }},
      {"movabs r9, 0x123456789abcdef0", [](Emitter& e) { e.mov64(r9, 0x123456789ABCDEF0ull); }},
      {"mov dword ptr [r8 + 4], 0xdeadbeef", [](Emitter& e) { e.mov(Mem{r8, 4}, 0xDEADBEEFu); }},
      {"mov byte ptr [r8 + 0x42], 1", [](Emitter& e) { e.mov8(Mem{r8, 0x42}, 1); }},
      {"mov word ptr [rdi + 0x20], 0x8001", [](Emitter& e) { e.mov16(Mem{rdi, 0x20}, 0x8001); }},
      {"movzx ecx, byte ptr [r8 + 0x42]", [](Emitter& e) { e.movzx8(rcx, Mem{r8, 0x42}); }},
      {"movzx edx, byte ptr [r9 + rcx]", [](Emitter& e) { e.movzx8(rdx, Indexed{r9, rcx}); }},
      {"movzx edx, word ptr [r13 + rcx]", [](Emitter& e) { e.movzx16(rdx, Indexed{r13, rcx}); }},
      {"movsx edx, byte ptr [r10 + r11]", [](Emitter& e) { e.movsx8(rdx, Indexed{r10, r11}); }},
      {"movsx eax, word ptr [r9 + rcx]", [](Emitter& e) { e.movsx16(rax, Indexed{r9, rcx}); }},
      {"mov edx, dword ptr [r9 + rcx]", [](Emitter& e) { e.mov(rdx, Indexed{r9, rcx}); }},
      {"mov dword ptr [r9 + rcx], edx", [](Emitter& e) { e.mov(Indexed{r9, rcx}, rdx); }},
      {"mov word ptr [r9 + rcx], dx", [](Emitter& e) { e.mov16(Indexed{r9, rcx}, rdx); }},
      {"mov byte ptr [r9 + rcx], dl", [](Emitter& e) { e.mov8(Indexed{r9, rcx}, rdx); }},
      {"movzx eax, al; movzx eax, ax; movsx eax, al; movsx eax, ax",
       [](Emitter& e) {
         e.movzx8(rax, rax);
         e.movzx16(rax, rax);
         e.movsx8(rax, rax);
         e.movsx16(rax, rax);
       }},
      {"add eax, edx; sub eax, edx; adc eax, edx; sbb eax, edx; and eax, edx; or eax, edx; xor eax, edx; "
       "cmp eax, edx",
       [](Emitter& e) {
         for (Alu op : {add, sub, adc, sbb, and_, or_, xor_, cmp}) e.alu(op, rax, rdx);
       }},
      {"sub ecx, 0x20000000; cmp ecx, 0x8000", [](Emitter& e) {
         e.alu(sub, rcx, 0x20000000u);
         e.alu(cmp, rcx, 0x8000u);
       }},
      {"cmp dword ptr [r11], 0", [](Emitter& e) { e.alu(cmp, Mem{r11, 0}, 0u); }},
      {"add eax, dword ptr [r8 + 8]", [](Emitter& e) { e.alu(add, rax, Mem{r8, 8}); }},
      {"add qword ptr [rdi + 0x100], 3", [](Emitter& e) { e.alu64(add, Mem{rdi, 0x100}, 3); }},
      {"cmp rax, qword ptr [rdi + 0x108]", [](Emitter& e) { e.alu64(cmp, rax, Mem{rdi, 0x108}); }},
      {"add rax, 0x10", [](Emitter& e) { e.alu64(add, rax, 16); }},
      {"cmp byte ptr [rdi + 0x50], 0", [](Emitter& e) { e.alu8(cmp, Mem{rdi, 0x50}, 0); }},
      {"cmp al, byte ptr [r8 + 0x41]; xor al, byte ptr [r8 + 0x43]",
       [](Emitter& e) {
         e.alu8(cmp, rax, Mem{r8, 0x41});
         e.alu8(xor_, rax, Mem{r8, 0x43});
       }},
      {"test eax, eax; test eax, 3; test word ptr [rdi + 0x30], 0x8002",
       [](Emitter& e) {
         e.test(rax, rax);
         e.test(rax, 3u);
         e.test16(Mem{rdi, 0x30}, 0x8002);
       }},
      {"shl edx, 5; shr edx, 0x1f; sar eax, 1; ror eax, 8",
       [](Emitter& e) {
         e.shift(shl, rdx, 5);
         e.shift(shr, rdx, 31);
         e.shift(sar, rax, 1);
         e.shift(ror, rax, 8);
       }},
      {"bt edx, 0x1f; not edx; neg eax; imul eax, edx; bswap eax",
       [](Emitter& e) {
         e.bt(rdx, 31);
         e.not_(rdx);
         e.neg(rax);
         e.imul(rax, rdx);
         e.bswap(rax);
       }},
      {"lea eax, [rcx + 4]", [](Emitter& e) { e.lea(rax, Mem{rcx, 4}); }},
      {"imul ecx, ecx, 0x14; add rax, rcx; imul r9d, r10d, 0x28", [](Emitter& e) {
         e.imul(rcx, rcx, 20);
         e.alu64(add, rax, rcx);
         e.imul(r9, r10, 40);
       }},
      {"sets byte ptr [r8 + 0x40]; setae byte ptr [r8 + 0x42]; seto al",
       [](Emitter& e) {
         e.setcc(s, Mem{r8, 0x40});
         e.setcc(ae, Mem{r8, 0x42});
         e.setcc(o, rax);
       }},
      {"jmp rax; call rax; call r11; ret ", [](Emitter& e) {
         e.jmp(rax);
         e.call(rax);
         e.call(r11);
         e.ret();
       }},
      {"bt rax, 0x20; sub rsp, 8", [](Emitter& e) {
         e.bt64(rax, 32);
         e.alu64(sub, rsp, 8);
       }},
  };
  for (const Case& c : cases) {
    Emitter e;
    c.emit(e);
    EXPECT_EQ(disassemble(e.code()), c.expected);
  }
}

TEST(X86_64Emitter, ForwardJumpsLandWhereBound) {
  Emitter e;
  const std::size_t j = e.jcc(ne);  // at 0x1000, 6 bytes
  const std::size_t k = e.jmp();    // at 0x1006, 5 bytes
  e.ret();                          // 0x100b
  e.bind(j);
  e.bind(k);
  e.ret();                          // 0x100c
  EXPECT_EQ(disassemble(e.code()), "jne 0x100c; jmp 0x100c; ret ; ret ");
}

}  // namespace
}  // namespace orlix::sim::arm::x64
