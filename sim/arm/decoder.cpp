#include "arm/decoder.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string_view>

#include "arm/core.h"
#include "arm/timing.h"

namespace orlix::sim::arm {
namespace {

// One table line, compiled: the fixed bits, and for each bit position (31..0
// for a 32-bit encoding, 15..0 for a 16-bit one) the field it feeds.
struct Line {
  std::uint32_t mask = 0, value = 0;
  int fixed = 0;
  bool wide = false;
  bool has_cond = false;
  char field[32] = {};  // by bit number; 0: fixed or ignored
  const Encoding* encoding = nullptr;
};

Line compile(const Encoding& e) {
  Line l;
  l.encoding = &e;
  std::string bits;
  for (const char* p = e.pattern; *p; ++p) {
    if (*p != ' ') bits.push_back(*p);
  }
  if (bits.size() != 16 && bits.size() != 32) {
    throw std::logic_error(std::string("encoding pattern of ") + op_name(e.op) + " is neither 16 nor 32 bits");
  }
  l.wide = bits.size() == 32;
  const int width = static_cast<int>(bits.size());
  for (int i = 0; i < width; ++i) {
    const int bit = width - 1 - i;
    const char ch = bits[i];
    if (ch == '0' || ch == '1') {
      l.mask |= 1u << bit;
      l.value |= static_cast<std::uint32_t>(ch == '1') << bit;
    } else if (ch != '-') {
      if (std::string_view("dnmtaTijcspuwrkhx").find(ch) == std::string_view::npos) {
        throw std::logic_error(std::string("unknown field letter in the pattern of ") + op_name(e.op));
      }
      l.field[bit] = ch;
      if (ch == 'c') l.has_cond = true;
    }
  }
  l.fixed = std::popcount(l.mask);
  return l;
}

struct Tables {
  std::vector<Line> t16, t32;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables out;
    const auto add = [&out](std::span<const Encoding> cls) {
      for (const Encoding& e : cls) {
        Line l = compile(e);
        (l.wide ? out.t32 : out.t16).push_back(l);
      }
    };
#define ORLIX_ARM_ADD_CLASS(name) add(name##_encodings());
    ORLIX_ARM_ENCODING_CLASSES(ORLIX_ARM_ADD_CLASS)
#undef ORLIX_ARM_ADD_CLASS
    // Most specific first: the first match is the one that wins.
    for (auto* v : {&out.t16, &out.t32}) {
      std::stable_sort(v->begin(), v->end(), [](const Line& a, const Line& b) { return a.fixed > b.fixed; });
    }
    return out;
  }();
  return t;
}

const Line* find(std::uint32_t bits, bool wide) {
  const auto& lines = wide ? tables().t32 : tables().t16;
  for (const Line& l : lines) {
    if ((bits & l.mask) == l.value) return &l;
  }
  return nullptr;
}

void extract(const Line& l, std::uint32_t bits, Instruction& insn) {
  std::uint32_t d = 0, n = 0, m = 0, t = 0, a = 0, t2 = 0, i = 0, j = 0, c = 0, s = 0, p = 0, u = 0, w = 0, r = 0,
                k = 0, h = 0, x = 0;
  for (int bit = l.wide ? 31 : 15; bit >= 0; --bit) {
    const std::uint32_t b = (bits >> bit) & 1u;
    switch (l.field[bit]) {
      case 'd': d = d << 1 | b; break;
      case 'n': n = n << 1 | b; break;
      case 'm': m = m << 1 | b; break;
      case 't': t = t << 1 | b; break;
      case 'a': a = a << 1 | b; break;
      case 'T': t2 = t2 << 1 | b; break;
      case 'i': i = i << 1 | b; break;
      case 'j': j = j << 1 | b; break;
      case 'c': c = c << 1 | b; break;
      case 's': s = s << 1 | b; break;
      case 'p': p = p << 1 | b; break;
      case 'u': u = u << 1 | b; break;
      case 'w': w = w << 1 | b; break;
      case 'r': r = r << 1 | b; break;
      case 'k': k = k << 1 | b; break;
      case 'h': h = h << 1 | b; break;
      case 'x': x = x << 1 | b; break;
      default: break;
    }
  }
  insn.d = static_cast<std::uint8_t>(d);
  insn.n = static_cast<std::uint8_t>(n);
  insn.m = static_cast<std::uint8_t>(m);
  insn.t = static_cast<std::uint8_t>(t);
  insn.a = static_cast<std::uint8_t>(a);
  insn.t2 = static_cast<std::uint8_t>(t2);
  insn.imm = i | r;
  insn.y = static_cast<std::uint8_t>(j);
  insn.cond = l.has_cond ? static_cast<std::uint8_t>(c) : cond::kAl;
  insn.setflags = s ? SetFlags::Always : SetFlags::Never;
  insn.index = p;
  insn.add = u;
  insn.wback = w;
  insn.shift_t = static_cast<std::uint8_t>(k);
  insn.shift_n = static_cast<std::uint8_t>(h);
  insn.x = static_cast<std::uint8_t>(x);
}

Instruction undefined_record(std::uint32_t bits, bool wide) {
  Instruction insn;
  insn.execute = exec_undefined;
  insn.encoding = bits;
  insn.size = wide ? 4 : 2;
  return insn;
}

constexpr const char* kOpNames[] = {
#define ORLIX_ARM_OP_NAME(id, name) name,
    ORLIX_ARM_OPS(ORLIX_ARM_OP_NAME)
#undef ORLIX_ARM_OP_NAME
};

}  // namespace

const char* op_name(Op op) { return kOpNames[static_cast<std::size_t>(op)]; }

void exec_undefined(Core& core, const Instruction&) { core.UsageFault(cfsr::kUndefInstr); }

Instruction decode(std::uint16_t hw1, std::uint16_t hw2) {
  const bool wide = is_wide(hw1);
  const std::uint32_t bits = wide ? (std::uint32_t{hw1} << 16 | hw2) : hw1;
  const Line* l = find(bits, wide);
  if (!l) return undefined_record(bits, wide);
  Instruction insn;
  insn.encoding = bits;
  insn.size = wide ? 4 : 2;
  insn.execute = l->encoding->execute;
  insn.op = l->encoding->op;
  extract(*l, bits, insn);
  if (l->encoding->decode && l->encoding->decode(insn) != DecodeResult::Ok) return undefined_record(bits, wide);
  insn.cycles = timing::base_cycles(insn.op);
  return insn;
}

std::string encoding_name(std::uint16_t hw1, std::uint16_t hw2) {
  const bool wide = is_wide(hw1);
  const Line* l = find(wide ? (std::uint32_t{hw1} << 16 | hw2) : hw1, wide);
  return op_name(l ? l->encoding->op : Op::Undefined);
}

std::vector<std::string> ambiguous_lines() {
  std::vector<std::string> out;
  for (const auto* v : {&tables().t16, &tables().t32}) {
    for (std::size_t a = 0; a < v->size(); ++a) {
      for (std::size_t b = a + 1; b < v->size() && (*v)[b].fixed == (*v)[a].fixed; ++b) {
        const Line& x = (*v)[a];
        const Line& y = (*v)[b];
        if (((x.value ^ y.value) & x.mask & y.mask) == 0) {
          out.push_back(std::string(op_name(x.encoding->op)) + " / " + op_name(y.encoding->op));
        }
      }
    }
  }
  return out;
}

}  // namespace orlix::sim::arm
