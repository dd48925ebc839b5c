// Readers for the program's own JSON files: strict (a member of the wrong
// JSON type makes the whole text unreadable) or loose (every member may be
// absent, and a null counts as absent). Member names match without regard
// to ASCII case, an exact match first; unknown members are ignored. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace panel::strict {

// The text read as one JSON value; the parser's message when it is not.
base::Result<base::Json> Parse(std::string_view text);

// The value as a whole number of the type, or the reason it is not one
// (another JSON type, a fraction, out of range). `what` names the value.
base::Status Whole(const base::Json& v, std::string_view what, std::int64_t lo, std::int64_t hi, std::int64_t& out);

// Each reads the member `key` of the object `obj` into `out`: a missing or
// null member leaves `out` as it is; a member of another type answers an
// error naming it.
base::Status Member(const base::Json& obj, std::string_view key, std::string& out);
base::Status Member(const base::Json& obj, std::string_view key, bool& out);
base::Status Member(const base::Json& obj, std::string_view key, int& out);
base::Status Member(const base::Json& obj, std::string_view key, std::uint32_t& out);
// An object whose members are all texts (a null member reads as "").
base::Status Member(const base::Json& obj, std::string_view key, std::map<std::string, std::string>& out);

// The member when present and not null; nullptr otherwise.
const base::Json* Present(const base::Json& obj, std::string_view key);

// The error for a member of another type: "member %q: expected %s".
base::Error WrongType(std::string_view key, std::string_view expected);

}  // namespace panel::strict
