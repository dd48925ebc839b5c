// Any bytes as a panel settings file: reading never fails uncontrolled, and
// a file that reads is written back and read again to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "panel/backup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto f = panel::ReadBackup(text);
  if (!f) return 0;
  auto again = panel::ReadBackup(panel::BackupText(*f));
  if (!again || !(*again == *f)) __builtin_trap();
  return 0;
}
