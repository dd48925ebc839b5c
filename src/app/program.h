// The program's run from its command line to its end, shared by every build
// of the program: the production one and builds that run it on other hosts.
#pragma once

#include <functional>
#include <memory>

#include "backend/backend.h"
#include "wl/wl.h"

namespace app {

// Runs the window of the program over `be` with the command line and ends
// the process: status 0 once the window has closed, 1 when the window of an
// earlier start took the arguments over, 1 when the window cannot run (the
// error goes to standard error).
// adjustWindow, when set, may change the window's options before it opens.
//
// The process ends with std::_Exit: page calls may still run on their own
// threads after the window has closed, and they use the application object.
[[noreturn]] void RunProgram(std::shared_ptr<backend::Backend> be, int argc, char** argv,
                             const std::function<void(wl::Options&)>& adjustWindow = nullptr);

}  // namespace app
