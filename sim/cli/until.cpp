#include "cli/until.h"

namespace orlix::sim::cli {
namespace {

constexpr auto kSyntax = std::regex::ECMAScript | std::regex::multiline;

}  // namespace

std::optional<std::regex> UntilMatcher::compile(const std::string& pattern, std::string* why) {
  try {
    return std::regex(pattern, kSyntax);
  } catch (const std::regex_error& e) {
    *why = "'" + pattern + "' is no regular expression (ECMAScript syntax): " + e.what();
    return std::nullopt;
  }
}

UntilMatcher::UntilMatcher(const std::vector<std::string>& patterns) : patterns_(patterns) {
  for (const auto& p : patterns_) regexes_.emplace_back(p, kSyntax);
  text_.reserve(kSpan + kBatch + 1);
  times_.reserve(kSpan + kBatch + 1);
}

void UntilMatcher::search() {
  unsearched_ = 0;
  // `$` at the end of the window would match before the rest of its line came.
  auto flags = std::regex_constants::match_not_eol;
  if (context_) flags |= std::regex_constants::match_prev_avail;
  std::size_t first = context_ ? 1 : 0;
  std::smatch m;
  while (!done() && std::regex_search(text_.cbegin() + first, text_.cend(), m, regexes_[matched_.size()], flags)) {
    const std::size_t end = static_cast<std::size_t>(m[0].second - text_.cbegin());
    matched_.push_back({patterns_[matched_.size()], end > 0 ? times_[end - 1] : 0});
    // The next pattern is looked for in the text after this match.
    if (end > 0) {
      text_.erase(0, end - 1);
      times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(end - 1));
      context_ = true;
      first = 1;
      flags |= std::regex_constants::match_prev_avail;
    }
  }
  const std::size_t keep = kSpan + (context_ || text_.size() > kSpan ? 1 : 0);
  if (text_.size() > keep) {
    const std::size_t drop = text_.size() - keep;
    text_.erase(0, drop);
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
    context_ = true;
  }
}

}  // namespace orlix::sim::cli
