#include "image_fixture.h"

#include <cxxabi.h>

#include <cstdlib>
#include <sstream>

namespace conformance {
namespace {

using orlix::sim::BoardOptions;
using orlix::sim::Symbol;

// The name before the parameter list of a demangled C++ function name, or the
// raw name when it does not demangle (extern "C" names, data).
std::string plain_name(const std::string& raw) {
  int status = 0;
  char* d = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  if (status != 0 || d == nullptr) return raw;
  std::string name(d);
  std::free(d);
  const auto paren = name.find('(');
  return paren == std::string::npos ? name : name.substr(0, paren);
}

const Symbol* lookup(const Board& board, const std::string& name) {
  if (const Symbol* s = board.symbol(name)) return s;
  for (const auto& s : board.image().symbols()) {
    if (s.function && plain_name(s.name) == name) return &s;
  }
  return nullptr;
}

std::string describe_errors(Board& board) {
  std::ostringstream out;
  for (const auto& e : board.errors().entries()) {
    out << "cycle " << e.when << " pc 0x" << std::hex << e.pc << std::dec << " " << e.source << ": "
        << e.message << "\n";
  }
  return out.str();
}

}  // namespace

// The build's image folders; ORLIX_IMAGE_DIR and ORLIX_TEST_IMAGE_DIR in the
// environment point the suite at images built elsewhere.
static std::string image_dir(const char* variable, const char* built) {
  const char* dir = std::getenv(variable);
  return dir && *dir ? dir : built;
}

std::string image_path(const std::string& name) {
  return image_dir("ORLIX_IMAGE_DIR", ORLIX_IMAGE_DIR) + "/" + name + ".elf";
}
std::string test_image_path() { return image_dir("ORLIX_TEST_IMAGE_DIR", ORLIX_TEST_IMAGE_DIR) + "/OrlixFunctions.elf"; }
std::string image_param_name(const ::testing::TestParamInfo<ShippedImage>& info) { return info.param.name; }

static const char* kind_name(StopReason::Kind k) {
  switch (k) {
    case StopReason::Kind::TimeLimit: return "the time limit";
    case StopReason::Kind::Condition: return "its stop condition";
    case StopReason::Kind::Reached: return "reaching its address";
    case StopReason::Kind::Halted: return "a halted core";
    case StopReason::Kind::Lockup: return "a locked-up core";
    case StopReason::Kind::GuestError: return "a guest error";
    case StopReason::Kind::Reset: return "a board reset";
    case StopReason::Kind::Interrupted: return "a stop request";
  }
  return "?";
}

static ::testing::AssertionResult stopped_by(const StopReason& r, StopReason::Kind wanted) {
  if (r.kind == wanted) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "the run ended by " << kind_name(r.kind) << ", not by " << kind_name(wanted);
  if (!r.handler.empty()) failure << " (in " << r.handler << ")";
  if (!r.message.empty()) failure << ": " << r.message;
  return failure;
}

::testing::AssertionResult stopped_by_condition(const StopReason& r) {
  return stopped_by(r, StopReason::Kind::Condition);
}
::testing::AssertionResult reached(const StopReason& r) { return stopped_by(r, StopReason::Kind::Reached); }

std::uint32_t symbol_address(const Board& board, const std::string& name) {
  const Symbol* s = lookup(board, name);
  EXPECT_NE(s, nullptr) << "no symbol " << name << " in " << board.image().path();
  return s ? s->address : 0;
}

std::uint32_t symbol_size(const Board& board, const std::string& name) {
  const Symbol* s = lookup(board, name);
  EXPECT_NE(s, nullptr) << "no symbol " << name << " in " << board.image().path();
  return s ? s->size : 0;
}

OpenBoard open_board(const std::string& path, bool loop_skip, bool trace) {
  BoardOptions options;
  options.trace = trace;
  options.loop_skip = loop_skip;
  auto loaded = Board::load(path, options);
  if (auto* error = std::get_if<std::string>(&loaded)) return {nullptr, *error};
  return {std::move(std::get<std::unique_ptr<Board>>(loaded)), {}};
}

// ---- ImageRun ---------------------------------------------------------------

ImageRun::ImageRun(const std::string& path, bool loop_skip, bool trace) {
  OpenBoard opened = open_board(path, loop_skip, trace);
  if (!opened.board) throw std::runtime_error(opened.error);
  board_ = std::move(opened.board);
}

StopReason ImageRun::run_for(Cycles duration) { return board_->run_for(duration); }

StopReason ImageRun::run_to_main() { return board_->run_to(symbol_address(*board_, "main"), kSecond); }

StopReason ImageRun::run_until_text(const std::string& text, Cycles limit) {
  return board_->run_until([&] { return board_->uart_text().find(text) != std::string::npos; }, limit);
}

StopReason ImageRun::run_until_frames(std::size_t n, Cycles limit) {
  return board_->run_until(
      [&] {
        std::size_t count = 0;
        for (const auto& f : converter().frames()) count += f.bits > 0;
        return count >= n;
      },
      limit);
}

StopReason ImageRun::run_until_lines(std::size_t n, Cycles limit) {
  // Counts CR LF pairs as the text grows; line n is complete when line n + 1
  // has begun.
  std::size_t scanned = 0, breaks = 0;
  const std::size_t wanted = kReportLineBreaks + n + 1;
  return board_->run_until(
      [&] {
        const std::string& t = board_->uart_text();
        for (; scanned + 1 < t.size(); ++scanned) {
          if (t[scanned] == '\r' && t[scanned + 1] == '\n') ++breaks;
        }
        return breaks >= wanted;
      },
      limit);
}

std::string ImageRun::report() const {
  const std::string& t = uart_text();
  std::size_t pos = 0;
  for (int k = 0; k <= kReportLineBreaks && pos != std::string::npos; ++k) {
    pos = t.find("\r\n", k == 0 ? 0 : pos + 2);
  }
  return pos == std::string::npos ? t : t.substr(0, pos);
}

std::vector<std::string> ImageRun::result_lines() const {
  const std::string& t = uart_text();
  std::vector<std::string> lines;
  std::size_t start = report().size();
  while (start < t.size()) {
    const std::size_t next = t.find("\r\n", start + 2);
    if (next == std::string::npos) break;  // the last line may still be going out
    lines.push_back(t.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::vector<Converter::Frame> ImageRun::frames() const {
  std::vector<Converter::Frame> out;
  for (const auto& f : board_->converter().frames()) {
    if (f.bits > 0) out.push_back(f);
  }
  return out;
}

std::vector<PinEdge> ImageRun::pin_edges(int port, int pin) const {
  std::vector<PinEdge> out;
  for (const auto& e : board_->pin_history()) {
    if (e.port == port && e.pin == pin) out.push_back(e);
  }
  return out;
}

std::string ImageRun::guest_errors() const { return describe_errors(*board_); }

// ---- FunctionBench ----------------------------------------------------------

FunctionBench::FunctionBench() {
  // The loop skip stays off so that every pass of a loop is executed and
  // counted as it is.
  OpenBoard opened = open_board(test_image_path(), /*loop_skip=*/false);
  if (!opened.board) throw std::runtime_error(opened.error);
  board_ = std::move(opened.board);
  const StopReason r = board_->run_to(symbol_address(*board_, "main"), kSecond);
  if (r.kind != StopReason::Kind::Reached) throw std::runtime_error("test image never reached main: " + r.message);
  board_->clear_trace();
}

void FunctionBench::bring_up() {
  const auto r = call("OrlixInitialize");
  if (!r.returned()) throw std::runtime_error("OrlixInitialize did not return: " + r.reason.message);
  board_->clear_trace();
  board_->clear_pin_history();
  board_->converter().clear_frames();
}

FunctionBench::Call FunctionBench::call(const std::string& function, std::array<std::uint32_t, 4> args,
                                        Cycles limit) {
  board_->clear_trace();
  const std::uint32_t entry = symbol_address(*board_, function);
  const auto r = board_->call_function(entry, args, limit);
  return Call{r.reason, r.r0, r.cycles, board_->trace()};
}

std::string FunctionBench::guest_errors() const { return describe_errors(*board_); }

}  // namespace conformance
