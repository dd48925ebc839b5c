// The loaded firmware package as the page sees it.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace core {

struct PackageView {
  std::string Name;
  std::string Format;
  std::string Version;
  std::string Release;
  std::string Notes;
  std::string SHA256;
  std::int64_t Size = 0;
  std::int64_t AppSize = 0;
  bool HasUF2 = false;
  bool System = false;
  std::string ESP;

  friend bool operator==(const PackageView&, const PackageView&) = default;
};

void to_json(base::Json& j, const PackageView& v);

}  // namespace core
