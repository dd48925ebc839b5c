// The simulated panel's reply texts, shared by its command tables.
#pragma once

#include <string>

namespace sim {

inline const std::string kOk = "(OK)";
inline const std::string kBadArgument = "!(bad argument)";

// A value reply: the value in parentheses.
inline std::string Value(const std::string& v) { return "(" + v + ")"; }
inline std::string Value(int v) { return Value(std::to_string(v)); }
inline std::string Value(bool v) { return Value(v ? 1 : 0); }

}  // namespace sim
