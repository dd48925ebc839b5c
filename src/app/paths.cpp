/*
 * Works on path text alone, without touching the file system. It gives base names and extensions,
 * cleans "." and ".." by text, joins paths, and makes a proposed file name harmless.
 */
#include "app/paths.h"

#include <vector>

namespace app {

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Extension(std::string_view path) {
  // Searches back from the end and stops at the last slash: "c.tar.gz" gives ".gz", and "a.b/c"
  // gives "".
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." removes the previous part. At the root it is dropped; in a relative path with nothing
      // to remove it stays: "../a/../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // With no folder, only the name is cleaned.
  if (dir.empty()) return name.empty() ? "" : CleanPath(name);
  std::string joined(dir);
  if (!name.empty()) {
    joined += '/';
    joined += name;
  }
  return CleanPath(joined);
}

std::string CleanFileName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  // No run of dots that could name a parent folder.
  for (std::size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at)) out.replace(at, 2, "_");
  return out;
}

}  // namespace app
