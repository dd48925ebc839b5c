// Message digests as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string Md5Hex(std::string_view data);

}  // namespace base
