/*
 * Follows err's cause chain and compares node pointers, so identity decides the match, not text.
 */
#include "base/error.h"

namespace base {

bool Is(const Error& err, const Error& target) {
  for (const ErrorNode* n = err.node().get(); n != nullptr; n = n->cause().get()) {
    if (n == target.node().get()) return true;
  }
  return false;
}

}  // namespace base
