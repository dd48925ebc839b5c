// File operations of the shell, each with the system's error text in the
// program's style ("open /x/y: no such file or directory").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

// Makes the folder and its missing parents with the mode; folders that
// exist stay as they are.
base::Status MakeDirs(const std::string& path, mode_t mode);

// Reads a regular file of at most `limit` bytes. The file is opened once and
// checked on the open descriptor, so a FIFO or a device never blocks and a
// file that grows past the limit while it is read is refused like a larger
// one ("<name> is too large").
base::Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit);

// Appends the bytes to the file, creating it with mode 0600. The file is
// opened and closed for this call; a symbolic link is not followed.
base::Status AppendToFile(const std::string& path, std::string_view bytes);

// Writes the file through a temporary file in the same folder that is
// flushed to disk and renamed over it, so a failed write leaves the file
// that was there untouched. A new file gets mode 0600, an existing one keeps
// its mode; when the path is a symbolic link the file it points at is
// replaced and the link stays. A path that exists but is not a regular file
// (a FIFO, a device, a socket, a folder, a link that leads nowhere) is
// refused with "<name> is not a regular file" and left untouched.
base::Status WriteFileReplacing(const std::string& path, std::string_view bytes);

}  // namespace app
