// The envelope of a module operation and the check of its answer. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "module/caller.h"

namespace module {

// The module's answer could not be read or lacks what it must hold: the
// operation may or may not have taken effect.
inline const base::Error ErrModuleInvalid{"the Wi-Fi module sent an invalid answer; the outcome is unknown"};

// An answer nested deeper than this (objects and arrays) is refused as
// invalid before anything walks it.
inline constexpr int kMaxAnswerDepth = 64;

// {"operation": operation, "args": args}, compact; null args become {}.
std::string Envelope(const std::string& operation, const base::Json& args);

// Checks the module's answer to `operation`:
//  - not a JSON object (also null, or nested too deeply): ErrModuleInvalid;
//  - "update.status": a string "phase" makes it valid, else ErrModuleInvalid;
//  - any other operation: a boolean "ok" is required, else ErrModuleInvalid;
//    true gives the answer, false the answer with the error of its
//    non-empty "error" text or "the Wi-Fi module refused the operation".
// Members are matched by name exactly as written; the rest pass untouched.
Reply Decode(const std::string& operation, std::string_view bytes);

// The nesting depth of a value: 0 for a scalar, 1 for a flat object or
// array. Counted without recursion, and only up to limit + 1.
int Depth(const base::Json& value, int limit);

}  // namespace module
