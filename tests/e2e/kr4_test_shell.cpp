// The program as the end-to-end tests run it: the same application, window
// and page, over a host whose port listing, port folder and boot-drive
// folders are the test's own.
//
// Environment:
//   KR4_TEST_SYSFS   the folder read as /sys
//   KR4_TEST_DEV     the folder the listed port names live in (as /dev)
//   KR4_TEST_DRIVES  the prefix of the boot-drive folders
//   KR4_TEST_SCRIPT  optional: a file whose script runs in the page after
//                    the bridge, once the document has been parsed
//   KR4_TEST_UPDATE_CA  optional: the certificate file that the update
//                    checks and downloads trust in place of the system's
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/program.h"
#include "real/real.h"
#include "support/loopback_search.h"

namespace {

// The variable's value; ends the process when it is unset or empty, so that
// this build never lists the machine's own ports.
std::string Required(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "kr4_test_shell: %s is not set\n", name);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  real::Real::Options host;
  host.sysfsRoot = Required("KR4_TEST_SYSFS");
  host.devRoot = Required("KR4_TEST_DEV");
  host.driveRoot = Required("KR4_TEST_DRIVES");
  host.discover = testing_support::LoopbackDiscover;
  if (const char* ca = std::getenv("KR4_TEST_UPDATE_CA"); ca != nullptr && *ca != '\0') host.updates.HTTP.CAFile = ca;

  std::string script;
  if (const char* path = std::getenv("KR4_TEST_SCRIPT"); path != nullptr && *path != '\0') {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kr4_test_shell: cannot read the script %s\n", path);
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    script = text.str();
  }

  app::RunProgram(std::make_shared<real::Real>(std::move(host)), argc, argv,
                  [&script](wl::Options& window) { window.extraUserScript = script; });
}
