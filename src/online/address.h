// Web addresses as the update client reads them: a small reader of the
// narrow form it accepts (no escapes), and the checks on paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace online {

struct Address {
  std::string scheme;     // lower case; empty for a relative address
  bool authority = false;  // "//" followed
  bool hasUser = false;   // user information before "@"
  std::string host;       // with the port, as written
  std::string path;
  bool hasQuery = false;
  bool hasFragment = false;
};

// Reads an absolute or relative address; nullopt for control characters,
// blanks or a malformed scheme.
std::optional<Address> ParseAddress(std::string_view text);

// True when p is already in its cleaned form: no empty, "." or ".."
// segments and no final "/" (the root "/" alone excepted).
bool CleanPath(std::string_view p);

}  // namespace online
