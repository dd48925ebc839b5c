/*
 * Formats local time stamps and file names for the log, escapes text so it can't break a log line,
 * and deletes daily files older than the keep period. CleanLogText serves both OneLine and
 * ConsoleText; they differ only in whether line breaks stay real. LocalMidnight turns a file
 * name's date back into a time for pruneLogs.
 */
#include "app/logs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace app {

namespace {

std::tm Local(WallTime at) {
  std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&secs, &local);
  return local;
}

bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// The local midnight of a "yyyy-mm-dd" date; nullopt unless the text is a
// valid date of exactly that form.
std::optional<std::time_t> LocalMidnight(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  std::string_view y = date.substr(0, 4), m = date.substr(5, 2), d = date.substr(8, 2);
  if (!Digits(y) || !Digits(m) || !Digits(d)) return std::nullopt;
  std::tm tm{};
  // Digits has checked each field, so stoi can't throw here.
  tm.tm_year = std::stoi(std::string(y)) - 1900;
  tm.tm_mon = std::stoi(std::string(m)) - 1;
  tm.tm_mday = std::stoi(std::string(d));
  // -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  std::tm want = tm;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime moves an invalid day (2026-02-30) into the next month.
  if (tm.tm_year != want.tm_year || tm.tm_mon != want.tm_mon || tm.tm_mday != want.tm_mday) return std::nullopt;
  return t;
}

// OneLine's escaping; with `breaks`, each line break becomes one line feed.
std::string CleanLogText(std::string_view text, bool breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (breaks && (c == '\n' || c == '\r')) {
      // A CR LF pair counts as one break: "a\r\nb" gives "a\nb".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // Other C0 controls and DEL are written as two hex digits: ESC gives \x1b.
      out += base::Sprintf("\\x%02x", static_cast<int>(c));
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // The C1 controls, NEL among them.
      out += base::Sprintf("\\u%04x", static_cast<int>(static_cast<unsigned char>(text[i + 1])));
      ++i;
    } else if (c == 0xe2 && text.substr(i + 1, 1) == "\x80" && i + 2 < text.size() &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // E2 80 A8 and E2 80 A9 are U+2028 and U+2029. The substr test and the size check keep the
      // reads inside the text when E2 ends it.
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      // Every other byte is copied, whether or not it forms valid UTF-8.
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string OneLine(std::string_view text) { return CleanLogText(text, false); }

std::string ConsoleText(std::string_view text) { return CleanLogText(text, true); }

std::string LogStamp(WallTime at) {
  std::tm t = Local(at);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  // % keeps the sign of a time before the epoch, so -1 ms becomes 999.
  if (ms < 0) ms += 1000;
  return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec, ms);
}

std::string LogFileName(WallTime at) {
  std::tm t = Local(at);
  return base::Sprintf("%04d-%02d-%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string FileStamp(WallTime at) {
  std::tm t = Local(at);
  return base::Sprintf("%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                       t.tm_sec);
}

void pruneLogs(const std::string& folder, WallTime now) {
  std::tm cut = Local(now);
  // Subtracting on tm_mday and letting mktime normalise counts calendar days across month ends.
  cut.tm_mday -= kLogKeepDays;
  cut.tm_isdst = -1;
  std::time_t cutoff = std::mktime(&cut);
  if (cutoff == static_cast<std::time_t>(-1)) return;

  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> old;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    // Only names of exactly 14 characters ending in ".log" are considered.
    if (name.size() != 14 || !name.ends_with(".log")) continue;
    auto midnight = LocalMidnight(name.substr(0, 10));
    if (!midnight || *midnight >= cutoff) continue;
    // Names are collected first and deleted after closedir, so the folder isn't changed while it
    // is read.
    old.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : old) {
    std::string path = folder + "/" + name;
    struct stat st {};
    // lstat skips a folder with such a name; a link is itself removed, not its target.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ::unlink(path.c_str());
  }
}

}  // namespace app
