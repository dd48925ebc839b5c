// Any bytes as a console line: refused with one of the console's errors, or
// a command that cannot frame another one on the wire.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto c = session::consoleCommand(line);
  if (!c) {
    const std::string& e = c.error().text();
    bool known = e == "commands have 4 letters, e.g. GPOS or STRG270" ||
                 e == "a console command cannot contain [, ] or control characters" ||
                 (e.starts_with("[") && e.ends_with("] is not available in the console (use the Device tab)"));
    if (!known) std::abort();
    return 0;
  }
  const std::string& cmd = c->cmd;
  if (cmd.size() < 4 || cmd.size() > size) std::abort();
  for (char ch : cmd) {
    auto u = static_cast<unsigned char>(ch);
    if (ch == '[' || ch == ']' || u < 0x20 || u == 0x7f) std::abort();
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::islower(static_cast<unsigned char>(cmd[i]))) std::abort();
  }
  std::string_view code = std::string_view(cmd).substr(0, 4);
  if (code == "PAUS" || code == "RBOT" || code == "TMOT" || code == "UFRM") std::abort();
  return 0;
}
