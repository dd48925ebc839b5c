// JSON values that serialise without error whatever bytes panels sent.
#pragma once

#include "base/json.h"

namespace app {

// j with every text and key that is not valid UTF-8 repaired (each invalid
// byte becomes U+FFFD).
base::Json Sanitized(const base::Json& j);

// The same repair done in place: a value that is valid UTF-8 throughout is
// only read, never copied.
void SanitizeInPlace(base::Json& j);

}  // namespace app
