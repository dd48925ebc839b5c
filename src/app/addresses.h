// The web addresses the program knows: the update server and the maker's
// web site, the only pages it opens besides the installer page an update
// check offered.
#pragma once

#include <array>
#include <string_view>

#include "online/source.h"

namespace app {

// The root of the update server, without a final "/".
inline constexpr std::string_view kUpdateServerRoot = online::kUpdateRoot;

// The maker's web site over HTTPS: the bare site, its web host and its
// static-content host. Each ends in "/" so that a look-alike host such as
// "orvenic.example.evil" never matches.
inline constexpr std::array<std::string_view, 3> kMakerSitePrefixes = {
    "https://orvenic.example/",
    "https://www.orvenic.example/",
    "https://static.orvenic.example/",
};

// True when the address lies on the maker's web site.
inline bool IsMakerPage(std::string_view address) {
  for (std::string_view prefix : kMakerSitePrefixes) {
    if (address.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace app
