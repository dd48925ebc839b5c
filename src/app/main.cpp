// The program: one window that shows the control page for KR4 panels.
#include <memory>

#include "app/program.h"
#include "app/version.h"
#include "online/client.h"
#include "real/real.h"

int main(int argc, char** argv) {
  online::GlobalInit();
  real::Real::Options host;
  host.updates = online::New(app::UserAgent());
  app::RunProgram(std::make_shared<real::Real>(std::move(host)), argc, argv);
}
