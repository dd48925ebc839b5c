// The shell's log: time stamps, the daily files and their pruning.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

using WallTime = std::chrono::system_clock::time_point;

// Lines kept in memory.
inline constexpr std::size_t kLogRingLines = 5000;
// Daily files are kept for this many calendar days.
inline constexpr int kLogKeepDays = 60;

// The text as one log line: line breaks and other control characters are
// written out as escapes (\n, \r, \t, \x1b; NEL, LINE SEPARATOR and
// PARAGRAPH SEPARATOR as \u0085, \u2028, \u2029), so no text from a
// device, the page, a file name or the session bus can start a line of its
// own. Every other byte stays as it is.
std::string OneLine(std::string_view text);

// The text as the console shows it: each line break (a CR LF pair, a lone
// LF or a lone CR) becomes one line feed, and every other control character
// is escaped as OneLine escapes it. A text without CR and LF reads the same
// as its OneLine form; a line feed in the result is always a real break in
// the source, never an escape the text carried.
std::string ConsoleText(std::string_view text);

// The local date and time to the millisecond: "2026-03-14 21:07:05.042".
std::string LogStamp(WallTime at);

// The daily file of the local date: "2026-03-14.log".
std::string LogFileName(WallTime at);

// The local time as "20260314-210705", for proposed file names.
std::string FileStamp(WallTime at);

// Deletes the daily files of the folder whose local date lies more than 60
// calendar days before `now`: files (not folders) named exactly
// "yyyy-mm-dd.log" with a valid date whose local midnight is before `now`
// minus 60 days. Everything else, and every failure, is left alone.
void pruneLogs(const std::string& folder, WallTime now);

}  // namespace app
