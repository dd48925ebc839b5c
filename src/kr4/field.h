// Values inside "key=value,key=value" texts.
#pragma once

#include <string>
#include <string_view>

namespace kr4 {

// The trimmed value of the first comma-separated entry whose trimmed key
// equals key exactly (case-sensitive); "" when there is none. Entries
// without "=" are skipped.
std::string Field(std::string_view text, std::string_view key);

}  // namespace kr4
