// The command console: one line typed by the user.
#include "session/console.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/format.h"
#include "base/text.h"
#include "session/session.h"

namespace session {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

// Strips spaces and one optional bracket at each end, so "[gpos]" and "gpos" are the same. Only
// the first four letters are upper-cased and the arguments keep their case: "strg270" becomes
// STRG270.
base::Result<ConsoleCommand> consoleCommand(std::string_view input) {
  std::string_view line = base::text::TrimSpace(input);
  if (line.starts_with("[")) line.remove_prefix(1);
  if (line.ends_with("]")) line.remove_suffix(1);
  // Length is checked after the brackets are removed, so "[AB]" is rejected.
  if (line.size() < 4) return base::Error("commands have 4 letters, e.g. GPOS or STRG270");
  // Brackets or control characters left inside would frame further commands
  // on the wire ("GPOS][RBOT"), past the refusals below.
  if (std::any_of(line.begin(), line.end(),
                  [](char c) { return c == '[' || c == ']' || IsControl(static_cast<unsigned char>(c)); })) {
    return base::Error("a console command cannot contain [, ] or control characters");
  }
  ConsoleCommand out{std::string(line)};
  for (std::size_t i = 0; i < 4; ++i) {
    out.cmd[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out.cmd[i])));
  }
  const std::string_view code = std::string_view(out.cmd).substr(0, 4);

  // Codes are matched after upper-casing, so lower-case input can't get past the refusal list.
  static constexpr std::array<std::string_view, 4> kRefused = {"PAUS", "RBOT", "TMOT", "UFRM"};
  static constexpr std::array<std::string_view, 5> kLong = {"CALD", "CALI", "DEBG", "GCBF", "MDBG"};
  if (std::find(kRefused.begin(), kRefused.end(), code) != kRefused.end()) {
    return base::Errorf("[%s] is not available in the console (use the Device tab)", code);
  }
  // Commands in kLong go through Long with the console time-out; all others go through Cmd.
  out.isLong = std::find(kLong.begin(), kLong.end(), code) != kLong.end();
  return out;
}

base::Result<std::string> Session::Raw(const std::string& line) {
  auto c = consoleCommand(line);
  if (!c) return c.error();
  if (c->isLong) return Long(c->cmd, kConsoleLongTimeout);
  return Cmd(c->cmd);
}

}  // namespace session
