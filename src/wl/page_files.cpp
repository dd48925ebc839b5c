/*
 * Maps page addresses to resource paths under a prefix, picks MIME types by extension, and
 * rewrites the page's HTML to carry a content security policy in a meta element. ResourcePath cuts
 * query and fragment, percent-decodes the rest and rejects empty, "." and ".." segments.
 * WithPolicy drops header-only directives through PagePolicy, escapes the rest with AttributeText
 * and splices the meta element in just after the head or doctype tag that AfterTag finds.
 */
#include "wl/page_files.h"

#include <array>
#include <utility>

namespace wl {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A "%" needs two more characters: for "a%4" (i = 1, size 3), i + 2 is not below the size, so
    // it fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]);
    int lo = HexValue(s[i + 2]);
    // "%00" is refused so no NUL enters the path; "%2F" decodes to "/" and is then split as a
    // separator by ResourcePath.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where the tag <name ...> that begins at or after from ends (just past its
// '>'), compared without regard to case; npos when there is none.
std::size_t AfterTag(std::string_view html, std::string_view name, std::size_t from = 0) {
  for (std::size_t at = html.find('<', from); at != std::string_view::npos; at = html.find('<', at + 1)) {
    std::size_t end = at + 1 + name.size();
    // A match needs at least one character after the name; once the text ends there, no later "<"
    // can match either, so the search stops.
    if (end >= html.size()) return std::string_view::npos;
    bool same = true;
    // Only the HTML is lowered, so name must be given in lower case.
    for (std::size_t i = 0; i < name.size() && same; ++i) same = Lower(html[at + 1 + i]) == name[i];
    // The name must end at ">" or whitespace, so "<header>" is not taken for "head".
    if (!same || !(html[end] == '>' || IsSpace(html[end]))) continue;
    std::size_t close = html.find('>', end);
    // A tag with no closing ">" gives npos, which WithPolicy treats like no tag at all.
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

// Enough for a value in double quotes: "&" so existing entities stay literal, '"' so the value
// cannot end early, and "<".
std::string AttributeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The directives of a policy that a policy in the page may carry.
std::string PagePolicy(std::string_view policy) {
  static constexpr std::array<std::string_view, 4> kHeaderOnly{"frame-ancestors", "report-uri", "report-to", "sandbox"};
  std::string out;
  while (!policy.empty()) {
    std::size_t semi = policy.find(';');
    std::string_view d = policy.substr(0, semi);
    // The last directive has no ";" after it; npos empties policy and ends the loop.
    policy = semi == std::string_view::npos ? std::string_view() : policy.substr(semi + 1);
    while (!d.empty() && IsSpace(d.front())) d.remove_prefix(1);
    while (!d.empty() && IsSpace(d.back())) d.remove_suffix(1);
    if (d.empty()) continue;
    std::string name;
    // The directive name is everything before its first whitespace, lowered so "Sandbox" is left
    // out too.
    for (char c : d.substr(0, d.find_first_of(" \t\n\r\f"))) name += Lower(c);
    bool headerOnly = false;
    for (auto h : kHeaderOnly) headerOnly = headerOnly || name == h;
    if (headerOnly) continue;
    // For "default-src 'self'; sandbox ;report-uri /r" the result is "default-src 'self'".
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace

bool IsPageAddress(std::string_view uri) { return uri.starts_with(kPageOrigin); }

std::optional<std::string> ResourcePath(std::string_view uri, std::string_view prefix) {
  if (!IsPageAddress(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kPageOrigin.size());
  // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto path = Unescape(rest);
  if (!path) return std::nullopt;
  if (path->empty()) *path = "index.html";
  std::string_view p = *path;
  while (true) {
    std::size_t slash = p.find('/');
    std::string_view segment = p.substr(0, slash);
    // Every segment is checked, the last included: "a/" fails on its empty final segment and
    // "a//b" on its middle one.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return std::string(prefix) + "/" + *path;
}

std::string_view ContentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the file name's last dot counts: "a.tar.gz" looks up ".gz", and a dot in a folder name is
  // never used.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  for (char c : name.substr(dot)) ext += Lower(c);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string WithPolicy(std::string_view html, std::string_view contentSecurityPolicy) {
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                     AttributeText(PagePolicy(contentSecurityPolicy)) + "\">";
  // First in the head, so it covers every element after it; a page without
  // a head gets it after its doctype, where the parser opens the head.
  std::size_t at = AfterTag(html, "head");
  if (at == std::string_view::npos) at = AfterTag(html, "!doctype");
  // With neither tag, the meta element goes at the very start.
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, at)).append(meta).append(html.substr(at));
  return out;
}

}  // namespace wl
