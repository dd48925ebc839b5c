/*
 * Keeps the process-wide user agent in a function-local static behind one mutex, so both the
 * getter and the setter take the lock.
 */
#include "real/user_agent.h"

#include <mutex>

namespace real {

namespace {
std::mutex mu;
std::string& Current() {
  static std::string ua = kDefaultUserAgent;
  return ua;
}
}  // namespace

std::string UserAgent() {
  std::lock_guard lock(mu);
  return Current();
}

void SetUserAgent(std::string ua) {
  std::lock_guard lock(mu);
  Current() = std::move(ua);
}

}  // namespace real
