// printf-like formatting of the program's messages.
//
// Verbs: %s (text; an Error's text), %d (integer), %v (plain value: text,
// number, bool, an Error's text, a duration as "1.5s"), %q (quoted text, see
// Quote), %w (an Error's text; Errorf keeps that error as the cause, so
// base::Is and base::As still find it), %x/%X (hex), %%. Integer verbs take
// flags "0" and "-" and a width (%02d, %-8s). A verb without an argument
// writes "%!s(MISSING)".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace base {

// A time span in the program's duration text: the largest units first, the
// seconds with a decimal fraction and no trailing zeros ("1.5s", "1m0s",
// "2h3m4.5s", "0s"); below one second a single unit ("250ms", "1.5µs", "1ns").
std::string FormatDuration(std::chrono::nanoseconds d);

// A text in double quotes with backslash escapes: \a \b \f \n \r \t \v,
// \" and \\, \xNN for bytes that are not valid UTF-8 and for other ASCII
// controls, \uNNNN (or \UNNNNNNNN) for other unprintable code points.
std::string Quote(std::string_view s);

// How much of an outside text (a panel's reply) an error or log line quotes.
inline constexpr std::size_t kExcerptBytes = 200;

// Quote of at most the first maxBytes of s, cut on a character boundary;
// when s is longer, "…" follows the closing quote.
std::string QuoteExcerpt(std::string_view s, std::size_t maxBytes = kExcerptBytes);

namespace fmt_detail {

struct DurationArg {
  std::chrono::nanoseconds d;
};

using Arg = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool, DurationArg, const Error*>;

template <class T>
Arg ToArg(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Error>) {
    return Arg(&v);
  } else if constexpr (std::is_same_v<D, bool>) {
    return Arg(v);
  } else if constexpr (std::is_same_v<D, char>) {
    return Arg(std::string_view(&v, 1));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Arg(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return Arg(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Arg(static_cast<double>(v));
  } else if constexpr (requires { std::chrono::duration_cast<std::chrono::nanoseconds>(v); }) {
    return Arg(DurationArg{std::chrono::duration_cast<std::chrono::nanoseconds>(v)});
  } else {
    return Arg(std::string_view(v));
  }
}

// Formats; when `cause` is not null, the first %w argument is stored in it.
std::string Format(std::string_view fmt, const std::vector<Arg>& args, const Error** cause);

}  // namespace fmt_detail

template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  return fmt_detail::Format(fmt, {fmt_detail::ToArg(args)...}, nullptr);
}

// A new error with the formatted text. With a %w verb the error wraps that
// argument, so base::Is and base::As see through it.
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  const Error* cause = nullptr;
  std::string text = fmt_detail::Format(fmt, {fmt_detail::ToArg(args)...}, &cause);
  if (cause != nullptr) return Error::Wrap(std::move(text), *cause);
  return Error(std::move(text));
}

}  // namespace base
