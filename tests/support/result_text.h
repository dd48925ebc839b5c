// Reading the error of a call's result in an expectation without taking for granted that the call
// failed: a call that succeeds where it should fail gives a failed expectation, and the test
// program goes on with its later tests.
#pragma once

#include <string>

#include "base/error.h"

namespace testing_support {

// The error's text, or "(succeeded)" when there is no error.
template <class R>
std::string ErrorText(const R& r) {
  return r ? std::string("(succeeded)") : r.error().text();
}

// True when r failed with `target` or an error that wraps it.
template <class R>
bool FailedWith(const R& r, const base::Error& target) {
  return !r && base::Is(r.error(), target);
}

}  // namespace testing_support
