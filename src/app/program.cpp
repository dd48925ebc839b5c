#include "app/program.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/version.h"
#include "app/window.h"
#include "real/user_agent.h"

namespace app {

void RunProgram(std::shared_ptr<backend::Backend> be, int argc, char** argv,
                const std::function<void(wl::Options&)>& adjustWindow) {
  real::SetUserAgent(UserAgent());

  std::vector<std::string> args(argv + 1, argv + argc);
  App::Options opts;
  opts.args = args;
  std::string name = be->Name();
  // The application object lives until the process ends: page calls may
  // still be running on their own threads when the window has closed.
  auto* application = new App(std::move(be), std::move(opts));

  wl::Options window = WindowOptions(*application, name);
  if (adjustWindow) adjustWindow(window);
  auto status = wl::Run(window, args);
  int code = 0;
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().text().c_str());
    code = 1;
  } else {
    code = *status;
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace app
