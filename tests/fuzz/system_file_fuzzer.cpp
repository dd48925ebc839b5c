// Any bytes as a system configuration file: the presence checks and the
// reading never fail uncontrolled; a configuration that reads is written
// back and read again to the same panel part, and differs from nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "panel/system_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)panel::requireFields(text);
  (void)panel::diagNumber(text, "LED preset idx", 6);
  auto parsed = panel::parseSystem(text);
  if (!parsed || !parsed->config) return 0;
  const panel::SystemConfig& c = *parsed->config;
  if (!panel::diffPanel(c.Panel, c.Panel).empty() || !panel::diffModule(c.Module, c.Module).empty()) __builtin_trap();
  std::string written = panel::SystemText(c);
  if (written.size() > panel::kLargestSystem) return 0;
  auto again = panel::parseSystem(written);
  if (!again || !again->config || !(again->config->Panel == c.Panel)) __builtin_trap();
  return 0;
}
