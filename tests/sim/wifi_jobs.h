// The simulated Wi-Fi module's operation jobs and preset list.
//
// Installed on a WifiModule, it serves POST "/api/v2/operations" (accepts a
// job, carries the operation out on the simulated panel at once), GET
// "/api/v2/operations" (the current job) and GET "/api/v2/presets". The
// module keeps one current job, as the real one does: a new job is refused
// with 409 while the current one still runs.
//
// Tests plan how the next jobs run: how many job reads still see them
// running, a final state and error of their own, a job that never ends, a
// module restart or another job taking the slot while they run, an answer
// for another request, an acceptance slow to come.
//
// Threads: the handlers run on the server's threads under the module's
// mutex; the test's calls take the table's own mutex. Lock order: the
// module's mutex, then the table's.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "sim/wifi_module.h"

namespace sim {

struct JobPlan {
  std::string operation;     // the operation it applies to; empty: the next job of any operation
  int runningReads = 0;      // job reads that still see the job running
  bool acceptDone = false;   // the acceptance already carries the final state
  std::string state;         // the final state; empty: what the operation itself gave
  std::string error;         // the job's error text with `state`
  std::string output;        // the job's output with `state`
  bool stall = false;        // never ends
  bool restartModule = false;  // the module restarts at the first job read
  bool replace = false;        // another job takes the slot at the first job read
  std::string answerRequest;   // the acceptance names this request id instead
  std::chrono::milliseconds answerAfter{0};  // the acceptance goes after this much real time
};

struct SimJob {
  std::uint32_t id = 0;
  std::uint32_t bootId = 0;
  std::string requestId;
  std::string operation;
  std::string state;
  std::string error;
  std::string output;
  std::map<std::string, std::string> values;
  base::Json request;  // what was posted
};

class ModuleJobs {
 public:
  explicit ModuleJobs(WifiModule& module);
  // Stops the module first: no handler runs into a table that is gone.
  ~ModuleJobs();
  ModuleJobs(const ModuleJobs&) = delete;
  ModuleJobs& operator=(const ModuleJobs&) = delete;

  void Plan(JobPlan plan);             // queued: the first matching job takes it
  std::vector<SimJob> Jobs() const;    // every accepted job, in order
  std::vector<std::string> Operations() const;  // their operation names

  // Texts the panel's long operations produce.
  std::string calibrationOutput = "[calibration]\nopen end 500\n[cal\nclosed end 2500\n[done]\n";
  std::string diagnostics = "[diag]\nuptime 1234 s\nmotor ok\n";
  std::string motorRegisters = "reg 0x10=0x0042\n";
  std::string backup = "KR4 backup v1\n";

 private:
  struct Live {
    SimJob job;
    std::string finalState;
    int reads = 0;
    bool stall = false;
    bool restartModule = false;
    bool replace = false;
  };
  HttpReply post(const HttpRequest& req, Model& panel, ModuleState& module);
  HttpReply read(Model& panel, ModuleState& module);
  // Carries the operation out on the panel; the final state, error, output
  // and values go into `job`.
  void run(SimJob& job, Model& panel, ModuleState& module);
  static base::Json Answer(const SimJob& job);

  WifiModule& module_;
  mutable std::mutex mu_;
  std::deque<JobPlan> plans_;
  std::vector<SimJob> done_;
  std::optional<Live> current_;
  std::uint32_t nextId_ = 1;
};

}  // namespace sim
