// Opens web addresses in the desktop's browser, and keeps the window's own
// toolkit switches out of the programs it starts.
#pragma once

#include <string>

namespace wl {

// Starts the first of xdg-open, x-www-browser and www-browser found on the
// PATH with url as its one argument (never through a shell) and does not
// wait for it. False when none was found or it could not start; an address
// that begins with "-" (it would read as an option) is not handed over.
bool OpenInBrowser(const std::string& url);

// Sets an environment variable for this process's own toolkit unless the
// user has set it already. Called before any thread starts; programs started
// through ChildEnvironment do not inherit what it set.
void SetOwnVariable(const char* name, const char* value);

// The environment for a program this one starts: its own, less what
// SetOwnVariable set. Free it with g_strfreev.
char** ChildEnvironment();

}  // namespace wl
