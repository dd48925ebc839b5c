/*
 * Implements the message formatting and text escaping declared in format.h. Format walks fmt once
 * and consumes one Arg per verb, in order. It turns the Arg into text with Plain or a
 * verb-specific path, pads it with Pad, and lists unused arguments at the end. Quote relies on
 * utf8::Decode to tell valid characters from stray bytes. Pad counts characters, not bytes, so
 * multibyte text keeps columns aligned.
 */
#include "base/format.h"

#include <charconv>
#include <cstdio>

#include "base/utf8.h"

namespace base {

namespace {

// The text of a span below one second: whole units and a fraction without
// trailing zeros.
std::string DurationSmall(std::uint64_t u, bool neg) {
  // below one second: ns, µs or ms with a fraction
  std::string unit;
  int prec = 0;
  if (u < 1000) {
    std::string s = std::to_string(u) + "ns";
    return neg ? "-" + s : s;
  } else if (u < 1000000) {
    prec = 3;
    unit = "µs";
  } else {
    prec = 6;
    unit = "ms";
  }
  std::uint64_t div = 1;
  // div is 10 to the power prec, which is the nanoseconds per unit: 1000 for µs and 1000000 for
  // ms.
  for (int i = 0; i < prec; ++i) div *= 10;
  std::uint64_t whole = u / div, frac = u % div;
  std::string s = std::to_string(whole);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // The remainder is left-padded to prec digits before trailing zeros are stripped. For
    // 1050000ns, whole is 1 and frac is 50000, giving "050000", then "05", so the text is
    // "1.05ms".
    f.insert(0, prec - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  s += unit;
  return neg ? "-" + s : s;
}

// Decides which code points Quote copies as they are. C0 and C1 controls, DEL, the soft hyphen,
// the line and paragraph separators, U+FEFF, the private use area, values beyond U+10FFFF and the
// listed invisible format ranges are escaped.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;  // private use
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  if (r >= 0x200b && r <= 0x200f) return false;
  if (r >= 0x202a && r <= 0x202e) return false;
  if (r >= 0x2060 && r <= 0x206f) return false;
  if (r > 0x10ffff) return false;
  return true;
}

// Digits are produced from the low nibble up and then zero-padded on the left to `digits`. With
// digits 0 the shortest form is used, and a value of 0 still gives "0" because the loop runs once.
void AppendHex(std::string& out, std::uint64_t v, int digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), hex[v & 0xf]);
    v >>= 4;
  } while (v != 0);
  if (static_cast<int>(s.size()) < digits) s.insert(0, digits - s.size(), '0');
  out += s;
}

// Width counts UTF-8 characters, so "µs" is 2 wide, not 3. Zero padding goes after a leading sign,
// so "-5" at width 4 with zero becomes "-005".
std::string Pad(std::string s, int width, bool left, bool zero) {
  if (width <= 0 || static_cast<int>(utf8::CountRunes(s)) >= width) return s;
  std::size_t n = width - utf8::CountRunes(s);
  if (left) return s + std::string(n, ' ');
  if (zero) {
    std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    s.insert(at, n, '0');
    return s;
  }
  return std::string(n, ' ') + s;
}

std::string FormatDouble(double v) {
  char buf[64];
  // std::to_chars without a format writes the shortest text that reads back to the same double, so
  // 0.1 becomes "0.1".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating INT64_MIN would overflow, so the magnitude is computed as -(n+1) plus one in unsigned
  // arithmetic.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  if (u < 1000000000ULL) return DurationSmall(u, neg);
  // seconds with a fraction of up to 9 digits, then minutes and hours
  std::uint64_t frac = u % 1000000000ULL;
  std::uint64_t secs = u / 1000000000ULL;
  std::string out;
  // For 3725.5s, h is 1, m is 2, s is 5 and frac is 500000000, so the text is "1h2m5.5s". Minutes
  // are written whenever hours are, so 3600s gives "1h0m0s".
  std::uint64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 9 - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "s";
  return neg ? "-" + out : out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t r = 0;
    std::size_t len = utf8::Decode(s.substr(i), &r);
    // Decode returns 0 for a byte that does not begin a valid sequence. Only that one byte is
    // escaped and decoding resumes at the next byte, so a bad byte does not swallow the valid text
    // after it.
    if (len == 0) {  // invalid byte
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2, false);
      ++i;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (Printable(r)) {
          out.append(s.substr(i, len));
        } else if (r < 0x80) {
          out += "\\x";
          AppendHex(out, r, 2, false);
        } else if (r < 0x10000) {
          out += "\\u";
          AppendHex(out, r, 4, false);
        } else {
          out += "\\U";
          AppendHex(out, r, 8, false);
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

std::string QuoteExcerpt(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return Quote(s);
  // CutBytes stops on a character boundary, so Quote never sees a split sequence. The ellipsis
  // goes outside the quotes to show where the text was cut.
  return Quote(utf8::CutBytes(s, maxBytes)) + "…";
}

namespace fmt_detail {

namespace {

// A value's text without quoting or padding. A null Error pointer reads "<nil>".
std::string Plain(const Arg& a) {
  struct V {
    std::string operator()(std::string_view s) const { return std::string(s); }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FormatDouble(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(DurationArg d) const { return FormatDuration(d.d); }
    std::string operator()(const Error* e) const { return e ? e->text() : "<nil>"; }
  };
  return std::visit(V{}, a);
}

}  // namespace

std::string Format(std::string_view fmt, const std::vector<Arg>& args, const Error** cause) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool left = false, zero = false;
    ++i;
    // Flags are read before digits, so a leading 0 is always a flag and never part of the width.
    // For %08d, '0' is the flag and 8 is the width. For %10d, the flag loop stops at '1' and the
    // width is 10.
    for (; i < fmt.size() && (fmt[i] == '-' || fmt[i] == '0'); ++i) {
      if (fmt[i] == '-') left = true;
      else zero = true;
    }
    int width = 0;
    for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i) width = width * 10 + (fmt[i] - '0');
    // A directive that ends after its flags or width, such as a trailing "%-5", writes %!(NOVERB)
    // and formatting stops.
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[i];
    // %% consumes no argument, so next stays where it is. Any width given before it is ignored.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    std::string piece;
    switch (verb) {
      case 'q':
        piece = Quote(Plain(a));
        break;
      case 'x':
      case 'X': {
        // Unsigned integers print as plain hex digits. Signed ones print a sign and the hex of
        // their magnitude, so -255 gives "-ff". Any other value is hex-encoded byte by byte from
        // its plain text, so "Hi" gives "4869".
        if (auto* u = std::get_if<std::uint64_t>(&a)) {
          AppendHex(piece, *u, 0, verb == 'X');
        } else if (auto* s = std::get_if<std::int64_t>(&a)) {
          if (*s < 0) piece = "-";
          AppendHex(piece, *s < 0 ? static_cast<std::uint64_t>(-(*s + 1)) + 1 : static_cast<std::uint64_t>(*s), 0,
                    verb == 'X');
        } else {
          for (unsigned char ch : Plain(a)) AppendHex(piece, ch, 2, verb == 'X');
        }
        break;
      }
      case 'w':
        // The first Error passed to a %w becomes the cause, and later %w errors are written only
        // as text. A %w given a value that is not an Error still prints that value's text and
        // leaves the cause unset.
        if (cause != nullptr && *cause == nullptr) {
          if (auto* e = std::get_if<const Error*>(&a)) *cause = *e;
        }
        piece = Plain(a);
        break;
      case 's':
      case 'v':
      case 'd':
        piece = Plain(a);
        break;
      default:
        piece = std::string("%!") + verb + "(" + Plain(a) + ")";
    }
    // Zero padding is dropped under the '-' flag, because left alignment pads with spaces on the
    // right.
    out += Pad(std::move(piece), width, left, zero && !left);
  }
  // Arguments left over after the last verb are listed as %!(EXTRA a b), so none disappears
  // without trace.
  if (next < args.size()) {
    out += "%!(EXTRA";
    for (; next < args.size(); ++next) out += " " + Plain(args[next]);
    out += ")";
  }
  return out;
}

}  // namespace fmt_detail

}  // namespace base
