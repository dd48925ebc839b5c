// The kr4 parsers use the base text helpers as text::.
#pragma once

#include "base/text.h"

namespace kr4 {
namespace text = base::text;
}  // namespace kr4
