// What a second start sends to the running instance, and the session-bus
// name the instance holds.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "wl/wl.h"

namespace wl {

// The largest hand-over text the running instance reads.
inline constexpr std::size_t kMaxHandover = 1 << 20;

// The well-known bus name for an instance id: "org.kr4." followed by the id
// with every character other than a letter, a digit or "_" made "_".
std::string BusName(std::string_view id);

// {"args":[...],"workingDirectory":"..."}, with invalid UTF-8 replaced.
std::string EncodeHandover(const SecondStart& start);

// The record of a hand-over text; nullopt when it is not of that shape or is
// longer than kMaxHandover.
std::optional<SecondStart> DecodeHandover(std::string_view text);

// Why a hand-over is refused, or nullopt when it is taken: it must come from
// a caller of this process's own user (callerUid as the bus reports it;
// nullopt when the bus could not tell) and name an absolute working
// directory, against which its relative arguments are opened.
std::optional<std::string> HandoverRefusal(std::optional<uid_t> callerUid, uid_t ownUid, const SecondStart& start);

}  // namespace wl
