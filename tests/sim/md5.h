// MD5 of a byte string as lower-case hex, as the panel checks an upload ("[UFRM<len>|<md5hex>]").
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string Md5Hex(std::string_view data);

}  // namespace sim
