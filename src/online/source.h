// The user's update source: which update server and which channel.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace online {

// The root of the maker's update server, without a final "/".
inline constexpr std::string_view kUpdateRoot = "https://updates.orvenic.example";

inline constexpr std::string_view kProduction = "production";
inline constexpr std::string_view kBeta = "beta";

struct Source {
  std::string Repository;  // the HTTPS root of the update server, no final "/"
  std::string Channel;     // "production" or "beta"

  // Validates and cleans a source the user entered.
  static base::Result<Source> Normalize(const Source& source);

  // The catalogue folder of a component: Repository + "/kr4/" + component
  // + "/" + Channel + "/".
  std::string Base(std::string_view component) const;

  friend bool operator==(const Source&, const Source&) = default;
};

// The maker's update server and "production".
Source DefaultSource();

void to_json(base::Json& j, const Source& s);
// Reads the members "repository" and "channel" without regard to case;
// throws base::Json::exception when one is not text.
void from_json(const base::Json& j, Source& s);

}  // namespace online
