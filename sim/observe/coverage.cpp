#include "observe/coverage.h"

#include "arm/analysis.h"
#include "arm/core.h"
#include "arm/decoder.h"

#include <unistd.h>

#include <algorithm>
#include <map>

namespace orlix::sim {

Coverage::Coverage(const SourceMap& map, std::uint32_t code_base, std::uint32_t code_size,
                   const std::function<std::uint16_t(std::uint32_t)>& halfword)
    : map_(map),
      base_(code_base),
      size_(code_size),
      hits_(code_size / 2, 0),
      branch_at_(code_size / 2, -1),
      it_at_(code_size / 2, false) {
  for (const std::string& f : map_.files()) present_.push_back(!f.empty() && ::access(f.c_str(), R_OK) == 0);
  find_branches(halfword);
}

namespace {

// An instruction that may write the condition flags inside an IT block (the
// 16-bit data-processing ones set them only outside), so that the block's
// next instruction may see its condition come out otherwise.
bool may_write_flags(const arm::Instruction& i) {
  using arm::Op;
  switch (i.op) {
    case Op::CMP_imm_T1: case Op::CMP_reg_T1: case Op::CMP_reg_T2: case Op::CMN_reg_T1: case Op::TST_reg_T1:
    case Op::CMP_imm_T2: case Op::CMN_imm_T1: case Op::TST_imm_T1: case Op::TEQ_imm_T1:
    case Op::CMP_reg_T3: case Op::CMN_reg_T2: case Op::TST_reg_T2: case Op::TEQ_reg_T1:
    case Op::MSR_T1:
      return true;
    default: return i.setflags == arm::SetFlags::Always;
  }
}

}  // namespace

void Coverage::add_branch(std::uint32_t pc, std::uint32_t target, unsigned size, bool it_condition) {
  if (pc - base_ >= size_ || branch_at_[(pc - base_) / 2] >= 0) return;
  branch_at_[(pc - base_) / 2] = static_cast<std::int32_t>(branches_.size());
  branches_.push_back(Branch{pc, target, size, it_condition});
}

void Coverage::find_branches(const std::function<std::uint16_t(std::uint32_t)>& halfword) {
  for (const auto& f : map_.functions()) {
    if (!file_present(f.file)) continue;
    const auto decode_at = [&](std::uint32_t pc) {
      const std::uint16_t hw1 = halfword(pc);
      arm::Instruction insn = arm::decode(hw1, arm::is_wide(hw1) && pc + 4 <= f.high ? halfword(pc + 2) : 0);
      insn.pc = pc;
      return insn;
    };
    for (std::uint32_t pc = f.low; pc + 2 <= f.high;) {
      if (map_.is_data(pc)) {
        pc += 2;
        continue;
      }
      const arm::Instruction insn = decode_at(pc);
      if (const auto target = arm::conditional_target(insn)) add_branch(pc, *target, insn.size, false);
      if (insn.op == arm::Op::IT_T1) {
        if (pc - base_ < size_) it_at_[(pc - base_) / 2] = true;
        // The block's instructions: one branch for each run under one
        // condition, on one line, that nothing in it before its last may
        // have changed the flags of.
        std::uint32_t at = pc + insn.size;
        int line = -1;
        std::uint8_t cond = 0xFF;
        bool flags_written = true;
        for (auto it = static_cast<std::uint8_t>(insn.imm); it != 0 && at + 2 <= f.high; it = arm::ITAdvance(it)) {
          const arm::Instruction in_block = decode_at(at);
          const auto* r = map_.range_at(at);
          const int at_line = r ? r->line : -1;
          if (flags_written || at_line != line || it >> 4 != cond) add_branch(at, 0, in_block.size, true);
          line = at_line;
          cond = it >> 4;
          flags_written = may_write_flags(in_block);
          at += in_block.size;
        }
      }
      pc += insn.size;
    }
  }
}

bool Coverage::file_present(int file) const {
  return file >= 0 && file < static_cast<int>(present_.size()) && present_[file];
}

void Coverage::repeated(const SkippedPasses& s) {
  for (const std::uint32_t pc : s.body) {
    const std::uint32_t offset = pc - base_;
    if (offset < size_) hits_[offset / 2] += s.passes;
  }
  const std::uint32_t closing = s.body.back() - base_;
  if (closing < size_ && branch_at_[closing / 2] >= 0) branches_[branch_at_[closing / 2]].taken += s.passes;
}

void Coverage::merge(const Coverage& other) {
  for (std::size_t i = 0; i < hits_.size() && i < other.hits_.size(); ++i) hits_[i] += other.hits_[i];
  for (std::size_t i = 0; i < branches_.size() && i < other.branches_.size(); ++i) {
    branches_[i].taken += other.branches_[i].taken;
    branches_[i].not_taken += other.branches_[i].not_taken;
  }
}

std::uint64_t Coverage::executions(std::uint32_t pc) const {
  const std::uint32_t offset = pc - base_;
  return offset < size_ ? hits_[offset / 2] : 0;
}

std::uint64_t Coverage::range_count(const SourceMap::Range& r) const {
  std::uint64_t count = 0, it_count = 0;
  bool other = false;
  for (std::uint32_t a = r.address; a < r.end; a += 2) {
    const std::uint32_t offset = a - base_;
    if (offset < size_ && it_at_[offset / 2]) {
      it_count = std::max(it_count, hits_[offset / 2]);
    } else {
      other = true;
      count = std::max(count, executions(a));
    }
  }
  return other ? count : it_count;
}

void Coverage::write_lcov(std::ostream& out, const std::string& test_name) const {
  // Per file: line -> count, the functions, the branches by line.
  struct FileData {
    std::map<int, std::uint64_t> lines;
    std::vector<const SourceMap::Function*> functions;
    std::map<int, std::vector<const Branch*>> branches;
  };
  std::map<int, FileData> files;
  for (const auto& r : map_.ranges()) {
    if (!file_present(r.file)) continue;
    auto& line = files[r.file].lines[r.line];
    line = std::max(line, range_count(r));
  }
  for (const auto& f : map_.functions()) {
    if (file_present(f.file)) files[f.file].functions.push_back(&f);
  }
  for (const Branch& b : branches_) {
    const auto* r = map_.range_at(b.pc);
    if (r && file_present(r->file)) files[r->file].branches[r->line].push_back(&b);
  }

  for (const auto& [file, data] : files) {
    out << "TN:" << test_name << "\nSF:" << map_.files()[file] << '\n';
    std::size_t hit = 0;
    for (const auto* f : data.functions) out << "FN:" << f->line << ',' << f->name << '\n';
    for (const auto* f : data.functions) {
      const std::uint64_t n = executions(f->low);
      hit += n > 0;
      out << "FNDA:" << n << ',' << f->name << '\n';
    }
    out << "FNF:" << data.functions.size() << "\nFNH:" << hit << '\n';
    std::size_t found = 0;
    hit = 0;
    for (const auto& [line, list] : data.branches) {
      const bool line_ran = data.lines.count(line) && data.lines.at(line) > 0;
      for (std::size_t block = 0; block < list.size(); ++block) {
        const Branch& b = *list[block];
        const bool ran = b.taken + b.not_taken > 0;
        for (int outcome = 0; outcome < 2; ++outcome) {
          const std::uint64_t n = outcome == 0 ? b.taken : b.not_taken;
          out << "BRDA:" << line << ',' << block << ',' << outcome << ',';
          if (ran || line_ran) {
            out << n;
          } else {
            out << '-';
          }
          out << '\n';
          ++found;
          hit += n > 0;
        }
      }
    }
    out << "BRF:" << found << "\nBRH:" << hit << '\n';
    hit = 0;
    for (const auto& [line, count] : data.lines) {
      out << "DA:" << line << ',' << count << '\n';
      hit += count > 0;
    }
    out << "LF:" << data.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
  }
}

}  // namespace orlix::sim
