// A result that can come together with an error: an operation that did part
// of its work (a save that wrote some settings) and then failed. Plain type.
#pragma once

#include <optional>
#include <utility>

#include "base/result.h"

namespace core {

template <class T>
struct Outcome {
  std::optional<T> value;  // null when the operation has nothing to show
  base::Status error;      // Ok when it did not fail

  Outcome() = default;
  Outcome(T v) : value(std::move(v)) {}
  Outcome(base::Error e) : error(std::move(e)) {}
  Outcome(std::optional<T> v, base::Status e) : value(std::move(v)), error(std::move(e)) {}

  bool ok() const { return error.has_value(); }
};

}  // namespace core
