// Secrets taken out of module data before it leaves the program. Pure; any
// thread.
#pragma once

#include <string_view>

#include "base/json.h"

namespace module {

// True for a member name that marks a secret: in lower case it contains
// "password", "token" or "secret".
bool IsSecretKey(std::string_view name);

// A copy of `value` without any object member whose name marks a secret, at
// any depth, also inside arrays; everything else is kept as it is. Walks
// without recursion, so any depth is safe.
base::Json Redact(const base::Json& value);

}  // namespace module
