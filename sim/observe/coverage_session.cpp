#include "observe/coverage_session.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace orlix::sim {

CoverageSession::Recording::Recording(Board& board, Coverage& coverage)
    : board_(board), coverage_(coverage) {
  board.cpu().set_run_observer(this);
}

CoverageSession::Recording::~Recording() { board_.cpu().set_run_observer(nullptr); }

void CoverageSession::Recording::retired(const RetiredInstruction& r, const arm::Armv7mCpu& cpu) {
  coverage_.retired(r.pc, r.size(), r.executed, r.next_pc);
  if (const auto skipped = passes_.retired(r.pc, r.next_pc, cpu.instructions())) coverage_.repeated(*skipped);
}

void CoverageSession::Recording::exception(const ExceptionNote& e, const arm::Armv7mCpu& cpu) {
  if (!e.entry) return;
  if (const auto waited = passes_.waited(e.address, cpu.instructions())) coverage_.repeated(*waited);
}

std::unique_ptr<CoverageSession::Recording> CoverageSession::record(Board& board) {
  const std::string& path = board.image().path();
  auto it = images_.find(path);
  if (it == images_.end()) {
    auto map = SourceMap::load(path);
    if (!std::holds_alternative<SourceMap>(map)) return nullptr;
    it = images_.emplace(path, Image{std::get<SourceMap>(std::move(map)), nullptr}).first;
    it->second.coverage = std::make_unique<Coverage>(it->second.map, kFlash.base, kFlash.size,
                                                     [&board](std::uint32_t a) { return board.read_u16(a); });
  }
  return std::make_unique<Recording>(board, *it->second.coverage);
}

std::string CoverageSession::write(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& [image, data] : images_) {
    std::string name = image.substr(image.find_last_of('/') + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    data.coverage->write_lcov(out, name);
  }
  out.flush();
  if (!out) return "cannot write " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace orlix::sim
