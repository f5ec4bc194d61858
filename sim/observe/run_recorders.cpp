#include "observe/run_recorders.h"


namespace orlix::sim {

InstructionTrace::Registers RunRecorders::registers(const arm::Armv7mCpu& cpu) {
  InstructionTrace::Registers regs;
  for (int n = 0; n < core_reg::kCount; ++n) regs[n] = cpu.reg(n);
  return regs;
}

std::variant<std::unique_ptr<RunRecorders>, std::string> RunRecorders::attach(Board& board,
                                                                             const RecorderOptions& options) {
  std::unique_ptr<RunRecorders> r(new RunRecorders(board, options));
  if (!options.coverage.empty()) {
    if (board.image().format() != ImageFormat::Elf) {
      return std::string("coverage: needs the ELF image, with its debugging information; this image is ") +
             format_name(board.image().format());
    }
    auto map = SourceMap::load(board.image().path());
    if (auto* why = std::get_if<std::string>(&map)) return "coverage: " + *why;
    r->map_.emplace(std::get<SourceMap>(std::move(map)));
    r->coverage_ = std::make_unique<Coverage>(*r->map_, kFlash.base, kFlash.size,
                                              [&board](std::uint32_t a) { return board.read_u16(a); });
  }
  if (!options.profile.empty()) {
    r->profile_ = std::make_unique<Profile>(board.image(), board.clock().now());
    r->skipped_cycles_ = board.cpu().skipped_cycles();
  }
  if (!options.itrace.empty()) {
    if (!r->itrace_file_.open(options.itrace)) {
      return "cannot write the instruction trace " + options.itrace + ": " + r->itrace_file_.error();
    }
    r->itrace_file_.set_on_error([&board] { board.request_stop(); });
    r->itrace_ = std::make_unique<InstructionTrace>(r->itrace_file_, board.image(), options.itrace_limit, options.itrace_keep);
    r->itrace_->start(registers(board.cpu()), board.clock().now());
  }
  board.cpu().set_run_observer(r.get());
  return r;
}

RunRecorders::~RunRecorders() { detach(); }

void RunRecorders::detach() {
  if (detached_) return;
  detached_ = true;
  board_.cpu().set_run_observer(nullptr);
}

void RunRecorders::retired(const RetiredInstruction& r, const arm::Armv7mCpu& cpu) {
  const unsigned size = r.size();
  const auto skipped = passes_.retired(r.pc, r.next_pc, cpu.instructions());
  if (coverage_) {
    coverage_->retired(r.pc, size, r.executed, r.next_pc);
    if (skipped) coverage_->repeated(*skipped);
  }
  if (profile_) {
    // The cycles the loop skip jumped over since the last instruction: the
    // skipped passes' when there are any (else time asleep, which stays the
    // instruction's).
    const Cycles jumped = cpu.skipped_cycles();
    if (skipped) profile_->waited(r.pc, skipped->body.front(), jumped - skipped_cycles_);
    skipped_cycles_ = jumped;
    profile_->retired(r.pc, size, r.executed && Profile::is_call(r.op), r.next_pc, r.cycles);
  }
  if (itrace_) {
    itrace_->retired(r.pc, r.hw1, r.hw2, r.executed, r.cycles, registers(cpu));
    if (skipped) itrace_->skipped(*skipped, r.cycles);
  }
}

void RunRecorders::waited(const SkippedPasses& s, Cycles now, const arm::Armv7mCpu& cpu) {
  if (coverage_) coverage_->repeated(s);
  if (profile_) {
    const Cycles jumped = cpu.skipped_cycles();
    profile_->waited(s.body.front(), s.body.front(), jumped - skipped_cycles_);
    skipped_cycles_ = jumped;
  }
  if (itrace_) itrace_->skipped(s, now);
}

void RunRecorders::exception(const ExceptionNote& e, const arm::Armv7mCpu& cpu) {
  // A branch to itself waited at the return address until this exception came.
  if (e.entry) {
    if (const auto s = passes_.waited(e.address, cpu.instructions())) waited(*s, e.cycles, cpu);
  }
  if (profile_) {
    if (e.entry) {
      profile_->exception_entered(e.exception, e.address);
    } else {
      profile_->exception_returned(e.exception);
    }
  }
  if (itrace_) {
    if (e.entry) {
      itrace_->exception_entered(e.exception, e.address, e.cycles, registers(cpu));
    } else {
      itrace_->exception_returned(e.exception, e.cycles, registers(cpu));
    }
  }
}

std::string RunRecorders::finish(std::FILE* report) {
  if (finished_) return {};
  finished_ = true;
  detach();
  // What the run did after the last instruction retired: a branch to itself
  // waited out to the end is passes and cycles like any other.
  const Cycles now = board_.clock().now();
  if (const auto tail = passes_.waited(board_.cpu().pc(), board_.cpu().instructions())) waited(*tail, now, board_.cpu());
  if (profile_) profile_->ended(board_.cpu().pc(), now);
  const auto write = [](const char* what, const std::string& path, const auto& body) -> std::string {
    OutputFile out;
    if (out.open(path)) {
      body(out);
      out.close();
    }
    if (!out.error().empty()) return std::string("cannot write the ") + what + " " + path + ": " + out.error();
    return {};
  };
  std::string why;
  if (coverage_) {
    why = write("coverage", options_.coverage, [&](std::ostream& o) { coverage_->write_lcov(o, "orlix_sim"); });
    if (!why.empty()) return why;
  }
  if (profile_) {
    why = write("profile", options_.profile, [&](std::ostream& o) { profile_->write_folded(o); });
    if (!why.empty()) return why;
    if (report) {
      std::fprintf(report, "  profile           %llu cycles, top functions:\n",
                   static_cast<unsigned long long>(profile_->total()));
      profile_->write_top(report, 8);
    }
  }
  if (itrace_) {
    itrace_->finish(board_.clock().now());
    if (report) std::fprintf(report, "  instruction trace %s\n", itrace_->kept().c_str());
    itrace_file_.close();
    if (!itrace_file_.error().empty()) {
      return "cannot write the instruction trace " + options_.itrace + ": " + itrace_file_.error();
    }
  }
  return {};
}

std::vector<std::string> RunRecorders::recent_instructions() {
  return itrace_ ? itrace_->recent() : std::vector<std::string>{};
}

}  // namespace orlix::sim
