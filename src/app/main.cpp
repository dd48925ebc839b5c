// The program: one window that shows the control page for KR4 panels.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/version.h"
#include "app/window.h"
#include "real/real.h"
#include "real/user_agent.h"
#include "wl/wl.h"

int main(int argc, char** argv) {
  real::SetUserAgent(app::UserAgent());

  auto backend = std::make_shared<real::Real>();
  std::vector<std::string> args(argv + 1, argv + argc);
  app::App::Options opts;
  opts.args = args;
  // The application object lives until the process ends: page calls may
  // still be running on their own threads when the window has closed.
  auto* application = new app::App(backend, std::move(opts));

  auto status = wl::Run(app::WindowOptions(*application, backend->Name()), args);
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
