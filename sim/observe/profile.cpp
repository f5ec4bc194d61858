#include "observe/profile.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace orlix::sim {
namespace {

std::string demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

constexpr std::uint32_t kExceptionFrame = 1;
// A polling loop's frame in a stack: its first instruction's address, which
// is even, with bit 0 set.
constexpr std::uint32_t kPollingLoop = 1;

}  // namespace

Profile::Profile(const Image& image, Cycles start) : image_(image), last_(start) {}

void Profile::enter_stack(std::uint32_t pc) {
  const Symbol* s = image_.function_at(pc);
  std::uint32_t leaf = 0;
  if (s && s->function && pc >= s->address && pc - s->address < std::max<std::uint32_t>(s->size, 2)) {
    leaf = s->address;
    leaf_low_ = s->address;
    leaf_high_ = s->address + std::max<std::uint32_t>(s->size, 2);
  } else {
    leaf_low_ = pc;
    leaf_high_ = pc + 2;
  }
  key_.clear();
  for (const Frame& f : frames_) key_.push_back(f.function);
  key_.push_back(leaf);
  current_ = &stacks_[key_];
}

std::string Profile::name_of(std::uint32_t function) const {
  if (function == 0) return "[unknown]";
  if (function & kPollingLoop) {
    char text[40];
    std::snprintf(text, sizeof text, "[polling loop at 0x%08X]", function & ~kPollingLoop);
    return text;
  }
  const Symbol* s = image_.function_at(function);
  return s ? demangle(s->name) : "[unknown]";
}

void Profile::retired(std::uint32_t pc, unsigned size, bool call, std::uint32_t next_pc, Cycles now) {
  ended(pc, now);

  if (call) {
    frames_.push_back({key_.back(), pc + size, 0});
    current_ = nullptr;
  } else if (!frames_.empty() && frames_.back().return_address == next_pc) {
    frames_.pop_back();
    current_ = nullptr;
  }
}

void Profile::waited(std::uint32_t pc, std::uint32_t loop, Cycles cycles) {
  if (!current_ || pc < leaf_low_ || pc >= leaf_high_) enter_stack(pc);
  // The loop's stack is the polling function's with the loop on top; current_
  // stays the function's, which the instruction's own cycles go to. A loop
  // is waited in again and again from one stack: its counter is kept.
  if (current_ != wait_of_ || loop != wait_loop_) {
    key_.push_back(loop | kPollingLoop);
    wait_ = &stacks_[key_];
    key_.pop_back();
    wait_of_ = current_;
    wait_loop_ = loop;
  }
  *wait_ += cycles;
  last_ += cycles;
  total_ += cycles;
}

void Profile::ended(std::uint32_t pc, Cycles now) {
  const Cycles spent = now >= last_ ? now - last_ : 0;
  last_ = now;
  total_ += spent;
  if (!current_ || pc < leaf_low_ || pc >= leaf_high_) enter_stack(pc);
  *current_ += spent;
}

void Profile::exception_entered(int exception, std::uint32_t return_address) {
  // The handler's frame records the interrupted function, the one that
  // holds the return address (no instruction of it need have retired since
  // the last exception returned); the handler itself is the leaf of the
  // stacks that follow.
  if (!current_ || return_address < leaf_low_ || return_address >= leaf_high_) enter_stack(return_address);
  frames_.push_back({key_.back(), kExceptionFrame, exception});
  current_ = nullptr;
}

void Profile::exception_returned(int exception) {
  while (!frames_.empty()) {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.return_address == kExceptionFrame && f.exception == exception) break;
  }
  current_ = nullptr;
}

void Profile::write_folded(std::ostream& out) const {
  std::map<std::string, Cycles> lines;
  for (const auto& [stack, cycles] : stacks_) {
    if (cycles == 0) continue;
    std::string text;
    for (std::size_t i = 0; i < stack.size(); ++i) {
      if (i) text += ';';
      text += name_of(stack[i]);
    }
    lines[text] += cycles;
  }
  for (const auto& [text, cycles] : lines) out << text << ' ' << cycles << '\n';
}

void Profile::write_top(std::FILE* out, int count) const {
  std::map<std::uint32_t, Cycles> self;
  for (const auto& [stack, cycles] : stacks_) self[stack.back()] += cycles;
  std::vector<std::pair<Cycles, std::uint32_t>> order;
  for (const auto& [f, c] : self) order.emplace_back(c, f);
  std::sort(order.rbegin(), order.rend());
  const int shown = std::min(count, static_cast<int>(order.size()));
  // The name column as wide as the longest name shown: a name is never cut.
  int width = 40;
  for (int i = 0; i < shown; ++i) width = std::max(width, static_cast<int>(name_of(order[i].second).size()));
  std::fprintf(out, "  %-*s %14s %7s\n", width, "function (own cycles)", "cycles", "share");
  for (int i = 0; i < shown; ++i) {
    std::fprintf(out, "  %-*s %14llu %6.2f%%\n", width, name_of(order[i].second).c_str(),
                 static_cast<unsigned long long>(order[i].first),
                 total_ ? 100.0 * static_cast<double>(order[i].first) / static_cast<double>(total_) : 0.0);
  }
}

}  // namespace orlix::sim
