#include "transport/complete.h"

#include <cstddef>

namespace transport {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsParen(char c) { return c == '(' || c == ')'; }

// Where "!" + "(" + [^()]* + ")" begins when that group ends at `close` (the index of its ")"), or npos.
std::size_t ReasonStart(std::string_view text, std::size_t close) {
  std::size_t i = close;
  while (i > 0 && !IsParen(text[i - 1])) --i;
  // i - 1 is now the paren before the reason, if any.
  if (i < 2 || text[i - 1] != '(' || text[i - 2] != '!') return std::string_view::npos;
  return i - 2;
}

// The start of the error at the very end of a long reply that ends with ")": the leftmost match of
// "!(\d{3}|\([^()]*\))\)?$", or npos.
std::size_t LongErrorStart(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t best = std::string_view::npos;
  auto take = [&best](std::size_t at) {
    if (at < best) best = at;
  };
  // "!NNN" + ")".
  if (n >= 5 && text[n - 5] == '!' && IsDigit(text[n - 4]) && IsDigit(text[n - 3]) && IsDigit(text[n - 2])) {
    take(n - 5);
  }
  // "!(reason)" at the end.
  take(ReasonStart(text, n - 1));
  // "!(reason)" + ")".
  if (n >= 2 && text[n - 2] == ')') take(ReasonStart(text, n - 2));
  return best;
}

std::optional<std::string> CompleteShort(std::string_view text) {
  const std::size_t last = text.size() - 1;  // the final ")"
  const std::string_view body = text.substr(0, last);
  const std::size_t refusal = body.rfind("!(");
  if (refusal != std::string_view::npos && body.find(')', refusal + 2) == std::string_view::npos) {
    return std::string(text.substr(refusal));
  }
  const std::size_t marker = body.find_last_of("(!");
  if (marker != std::string_view::npos) return std::string(text.substr(marker));
  return std::string(text);
}

std::optional<std::string> CompleteLong(std::string_view text) {
  if (text.ends_with("(OK)")) return std::string(text);
  const std::size_t start = LongErrorStart(text);
  if (start == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start));
}

}  // namespace

std::optional<std::string> Complete(std::string_view text, bool isLong) {
  if (text.empty() || text.back() != ')') return std::nullopt;
  return isLong ? CompleteLong(text) : CompleteShort(text);
}

}  // namespace transport
