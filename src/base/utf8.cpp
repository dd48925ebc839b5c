/*
 * UTF-8 routines built on Decode, which reads one character and returns its byte length, or 0 for
 * an invalid or truncated sequence. Valid fails on the first 0. CountRunes, CutBytes and Sanitize
 * count a 0 as a single one-byte unit and move on.
 */
#include "base/utf8.h"

namespace base::utf8 {

std::size_t Decode(std::string_view s, char32_t* out) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  std::size_t len;
  char32_t r;
  char32_t min;
  // The lead byte gives the sequence length and its payload bits: 110xxxxx for two bytes, 1110xxxx
  // for three, 11110xxx for four. Stray continuation bytes and F8 to FF fall to the last branch.
  if ((c & 0xe0) == 0xc0) {
    len = 2, r = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3, r = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    r = (r << 6) | (b(i) & 0x3f);
  }
  // min rejects overlong forms, such as C0 80 for NUL. Surrogates and values past U+10FFFF are
  // also refused.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  *out = r;
  return len;
}

bool Valid(std::string_view s) {
  char32_t r;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = Decode(s.substr(i), &r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t CountRunes(std::string_view s) {
  std::size_t count = 0;
  char32_t r;
  for (std::size_t i = 0; i < s.size(); ++count) {
    std::size_t n = Decode(s.substr(i), &r);
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string_view CutBytes(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = 0;
  char32_t r;
  while (end < maxBytes) {
    std::size_t n = Decode(s.substr(end), &r);
    if (n == 0) n = 1;
    // A character that would cross maxBytes is dropped whole. For "aé" with maxBytes 2, é needs 2
    // bytes at offset 1, so the result is "a".
    if (end + n > maxBytes) break;
    end += n;
  }
  return s.substr(0, end);
}

std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t r;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = Decode(s.substr(i), &r);
    if (n == 0) {
      // Each invalid byte becomes its own U+FFFD (EF BF BD), so the output can be longer than the
      // input.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace base::utf8
