// Opens web addresses in the desktop's browser.
#pragma once

#include <string>

namespace wl {

// Starts the first of xdg-open, x-www-browser and www-browser found on the
// PATH with url as its one argument (never through a shell) and does not
// wait for it. False when none was found or it could not start; an address
// that begins with "-" (it would read as an option) is not handed over.
bool OpenInBrowser(const std::string& url);

}  // namespace wl
