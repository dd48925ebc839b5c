// Starting other programs: always with an argument list (never a shell
// command line built from text) and without any descriptor of ours besides
// the standard ones.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace app {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a "/"
  std::string workdir;            // empty: ours
  int stdinFd = -1;               // becomes the child's standard input; -1: ours
  // Keep the child unreaped so that the caller can wait for it; otherwise
  // the child is reaped for us and the answer is 0.
  bool keepChild = false;
};

// Answers the child's process id (0 when it is reaped for us).
base::Result<int> SpawnProgram(const SpawnRequest& req);

// How the shell starts programs; tests put a recorder in its place.
using Spawner = std::function<base::Result<int>(const SpawnRequest&)>;

}  // namespace app
