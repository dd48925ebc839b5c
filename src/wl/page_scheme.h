// Serves the embedded page to the web view under kr4://app/.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace wl {

// Registers the scheme on web, serving files of the GResource bundle under
// prefix with the given Content-Security-Policy, and marks it secure.
void RegisterPageScheme(WebKitWebContext* web, const std::string& prefix, const std::string& contentSecurityPolicy);

}  // namespace wl
