// Any bytes cut to any length: the cut is a prefix within the limit that
// splits no valid character, and the quoted excerpt stays short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % 1024;
  std::string_view s(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string_view cut = base::utf8::CutBytes(s, limit);
  if (cut.size() > limit || !s.starts_with(cut)) std::abort();
  if (s.size() <= limit && cut.size() != s.size()) std::abort();
  // Only a character that would not fit is left out: at most 3 bytes short.
  if (s.size() > limit && cut.size() + 3 < limit) std::abort();
  if (base::utf8::Valid(s) && !base::utf8::Valid(cut)) std::abort();

  // No byte quotes to more than 4 characters ("\x00").
  const std::string quoted = base::QuoteExcerpt(s, limit);
  if (quoted.size() > 2 + 4 * limit + std::string_view("…").size()) std::abort();
  // "…" follows the closing quote exactly when s was longer than the limit.
  if (quoted.ends_with("\"…") != (s.size() > limit)) std::abort();
  return 0;
}
