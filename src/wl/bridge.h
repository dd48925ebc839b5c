// The page side of the bridge: the script that defines window.kr4bridge, the
// messages the page posts, and the script texts that answer calls and carry
// events back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "wl/wl.h"

namespace wl {

// JSON text with every non-ASCII character escaped and invalid UTF-8
// replaced: a valid JavaScript expression whatever the bytes were.
std::string AsciiJson(const base::Json& j);

// The user script run at the start of every page: a frozen window.kr4bridge
// {call, on, ready, ops} plus the hidden receiver the window answers through.
std::string BridgeScript(const std::vector<std::string>& ops);

// One message of the page. A call carries its document, id, operation and
// arguments; a ready message carries the document that is now listening.
struct PageMessage {
  std::string doc;
  bool ready = false;
  std::int64_t id = 0;
  std::string op;
  base::Json args = base::Json::array();
};

// Reads a posted message; nullopt when it is not one of ours.
std::optional<PageMessage> ParseMessage(std::string_view text);

// The script that settles call `id` of document `doc` with `result`; a page
// that is not `doc`, or has no such call, ignores it.
std::string SettleScript(const std::string& doc, std::int64_t id, const CallResult& result);

// One event, encoded once on the thread that emits it.
std::string EncodeEvent(const std::string& name, const base::Json& payload);

// The script that delivers a batch of encoded events to document `doc`.
std::string EmitScript(const std::string& doc, const std::vector<std::string>& events);

}  // namespace wl
