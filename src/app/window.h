// The options of the program's one window.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "wl/wl.h"

namespace app {

// The window icon: a 256 x 256 RGBA PNG built into the program.
std::string_view IconPng();

// The window with its title, sizes, colours and icon, the single-instance id
// "orvenic-kr4-control-panel-" + the backend's name, and the application's
// hooks and operations. app must outlive the window.
wl::Options WindowOptions(App& app, const std::string& backendName);

}  // namespace app
