// One firmware image written raw after its header ("[UFRM…]" or "[USTG…]")
// as a single job on the session's worker, with the status poll paused for
// the whole call.
//
// Threads: runs on its caller's thread; the image goes out on the worker,
// which also calls `progress` as the bytes are written. A session closed
// during the upload lets the caller go at once while the worker may still be
// writing; from then on `progress` is no longer called. No locks of its own
// beyond the progress relay's.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "session/engine.h"
#include "session/poll.h"

namespace session {

using UploadProgress = std::function<void(int done, int total)>;

// Logs the header as "tx" (with the image's length), writes header and
// image, logs the reply as "rx" and returns it unjudged.
base::Result<std::string> RawUpload(Engine& e, Polling& polling, const std::string& header, const std::string& image,
                                    UploadProgress progress, std::chrono::nanoseconds replyTimeout);

}  // namespace session
