// Small helpers over file descriptors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Writes every byte, retrying short writes and interruptions; answers 0 or
// the errno of the failure (EIO for a write that takes nothing).
int WriteAll(int fd, std::string_view bytes);

// What reading a file found.
enum class ReadState { Read, Missing, NotRegular, TooLarge, Failed };
struct FileRead {
  ReadState state = ReadState::Missing;
  std::string bytes;  // ReadState::Read only
  int err = 0;        // the errno of Missing (any failed open) and Failed
};

// Reads a regular file of at most limit bytes. The file is opened without
// following a symbolic link and without blocking, and checked on the open
// descriptor, so a link, a FIFO, a device or a folder is never read and
// never blocks; a file larger than the limit (also one that grows past it
// while it is read) is not read into memory.
FileRead ReadRegularNoFollow(const std::string& path, std::size_t limit);

}  // namespace base
