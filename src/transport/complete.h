// When the bytes received after a command form a complete reply, and which part of them is the reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace transport {

// The reply cut from `text` (everything received since the command was written), or nullopt while the reply is
// not complete yet.
//
// A short reply is complete at a final ")". It begins at the last "!(" when no ")" follows that before the end
// (a refusal, "!(busy)"), else at the last "(" or "!" before the end ("(42)", the device error "(!100)" as
// "!100)"), else it is the whole text. Noise received before the reply is dropped this way.
//
// A long reply (lines of text) is complete when it ends with "(OK)" (the whole text is the reply) or with an
// error at its very end, "!NNN" or "!(reason)" followed by an optional ")": the reply is then that error. A bare
// ")" never ends a long reply.
std::optional<std::string> Complete(std::string_view text, bool isLong);

}  // namespace transport
