// The link to one panel: commands, firmware uploads and bulk blocks.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "core/device_info.h"

namespace transport {

// The port is held by another program. Returned wrapped as "cannot open <port>: ...".
inline const base::Error ErrPortBusy{
    "the port is used by another program (ASCOM driver, NINA, the old KR4 Control Panel \u2026) \u2014 close it "
    "first"};

// One command to send.
struct Request {
  std::string Cmd;                     // without brackets: four letters and their arguments
  std::chrono::nanoseconds Timeout{};  // how long to wait for the complete reply
  bool Long = false;                   // the reply ends with "(OK)" or with an error
  bool NoReply = false;                // send only; wait for no reply
};

// Upload progress: bytes written so far, total bytes.
using Progress = std::function<void(int done, int total)>;

// The outcome of one bulk block. `first` is kept when a later step fails.
struct BulkResult {
  std::string first;
  std::string second;
  base::Status status;
};

// The operations of one open link. Not safe for concurrent use.
class Transport {
 public:
  virtual ~Transport() = default;

  // Sends "[command]"; on "(READY)" writes the block and collects the second reply. Any other first reply is
  // returned without an error and the block is not written.
  virtual BulkResult Bulk(const std::string& command, std::string_view block, std::chrono::nanoseconds timeout) = 0;
  virtual base::Status Close() = 0;
  // Sends one command and returns its complete reply (empty with NoReply).
  virtual base::Result<std::string> Exchange(const Request& request) = 0;
  // The link kind: USB for the serial link.
  virtual core::ConnKind Kind() const = 0;
  // Writes the header, then the data in 256-byte pieces, then collects one short reply.
  virtual base::Result<std::string> Upload(const std::string& header, std::string_view data, const Progress& progress,
                                           std::chrono::nanoseconds timeout) = 0;
};

}  // namespace transport
