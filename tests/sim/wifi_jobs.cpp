/*
 * Gives the simulated Wi-Fi module its operation jobs. The constructor installs the handlers; post
 * accepts a job and, unless a plan fixes its outcome, carries it out at once on the panel through
 * run; read reports the current job and moves it from Running to its final state as planned reads
 * pass. Plans queued by tests are taken one per job, and every accepted job is copied into done_
 * for Jobs(). The handlers run under the module's mutex and take mu_ inside it.
 */
#include "sim/wifi_jobs.h"

#include <chrono>

#include "sim/model.h"

namespace sim {
namespace {

HttpReply Reply(int status, const base::Json& j) { return HttpReply{status, base::Dump(j)}; }

// Missing or non-integer keys give -1; every range the panel checks for these commands starts at 0
// or above, so such a job fails at the panel.
int Int(const base::Json& body, const char* key) {
  return body.contains(key) && body[key].is_number_integer() ? body[key].get<int>() : -1;
}

// The module key of "settings.set" and the panel's set command for it.
const std::map<std::string, std::string>& SetCommands() {
  // The value is appended to the code: key "obstacle" with value 800 sends "SOBT800".
  static const std::map<std::string, std::string> m{
      {"circuit_led", "SCLO"},   {"opening_offset", "SMJO"},      {"closing_offset", "SMJC"},
      {"settle_ms", "SMSD"},     {"custom_open", "SCEP"},         {"custom_open_current", "SCET"},
      {"obstacle", "SOBT"},      {"asiair_off", "SAOP"},
  };
  return m;
}

// Runs panel commands in order; the first refusal ends the job "Failed".
void Commands(SimJob& job, Model& panel, const std::vector<std::string>& cmds) {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cmds) {
    auto reply = Respond(panel, c, now);
    // Panel refusals start with "!" and unknown commands give nullopt; either ends the job, and
    // the commands already run stay applied.
    if (!reply || !reply->starts_with("(")) {
      job.state = "Failed";
      job.error = "the panel refused " + c + ": " + reply.value_or("unknown command");
      return;
    }
  }
  job.state = "Succeeded";
}

}  // namespace

ModuleJobs::ModuleJobs(WifiModule& module) : module_(module) {
  module.Route("POST", "/api/v2/operations",
               [this](const HttpRequest& req, Model& panel, ModuleState& m) { return post(req, panel, m); });
  module.Route("GET", "/api/v2/operations",
               [this](const HttpRequest&, Model& panel, ModuleState& m) { return read(panel, m); });
  module.Route("GET", "/api/v2/presets", [](const HttpRequest&, Model& panel, ModuleState&) {
    base::Json entries = base::Json::array();
    for (int slot = 0; slot < 7; ++slot) {
      const auto& p = panel.stored.presets[slot];
      entries.push_back({{"slot", slot}, {"active", p.active}, {"name", p.name}, {"value", p.value}});
    }
    return Reply(200, {{"available", true}, {"revision", panel.stored.revision}, {"entries", entries}});
  });
}

ModuleJobs::~ModuleJobs() { module_.Stop(); }

void ModuleJobs::Plan(JobPlan plan) {
  std::lock_guard lock(mu_);
  plans_.push_back(std::move(plan));
}

std::vector<SimJob> ModuleJobs::Jobs() const {
  std::lock_guard lock(mu_);
  return done_;
}

std::vector<std::string> ModuleJobs::Operations() const {
  std::vector<std::string> out;
  for (const auto& j : Jobs()) out.push_back(j.operation);
  return out;
}

base::Json ModuleJobs::Answer(const SimJob& job) {
  base::Json values = base::Json::object();
  for (const auto& [k, v] : job.values) values[k] = v;
  return {{"id", job.id},       {"boot_id", job.bootId}, {"request_id", job.requestId},
          {"state", job.state}, {"operation", job.operation}, {"error", job.error},
          {"output", job.output}, {"values", values},    {"cancellable", false}};
}

HttpReply ModuleJobs::post(const HttpRequest& req, Model& panel, ModuleState& module) {
  // The token is checked before the body, so a bad token gets 403 even when the body is malformed.
  if (req.header("X-KR4-Token") != module.token) return Reply(403, {{"ok", false}, {"error", "invalid token"}});
  base::Json body = base::ParseOrDiscarded(req.body);
  if (!body.is_object() || !body.contains("operation") || !body["operation"].is_string()) {
    return Reply(400, {{"ok", false}, {"error", "bad request"}});
  }
  std::lock_guard lock(mu_);
  // Only a Running current job blocks; a finished one is replaced by the new job.
  if (current_ && current_->job.state == "Running") {
    return Reply(409, {{"ok", false},
                       {"error", "conflict: operation " + current_->job.operation + " (job " +
                                     std::to_string(current_->job.id) + ") is still running"}});
  }
  SimJob job;
  job.id = nextId_++;
  job.bootId = module.bootId;
  job.requestId = body.value("request_id", "");
  job.operation = body["operation"].get<std::string>();
  job.request = body;
  JobPlan plan;
  // The first plan whose operation is empty or equal wins; later plans wait for later jobs.
  for (auto it = plans_.begin(); it != plans_.end(); ++it) {
    if (it->operation.empty() || it->operation == job.operation) {
      plan = *it;
      plans_.erase(it);
      break;
    }
  }
  // A plan with its own state skips run, so the panel is not touched and the job's values stay
  // empty.
  if (plan.state.empty()) {
    run(job, panel, module);
  } else {
    job.state = plan.state;
    job.error = plan.error;
    job.output = plan.output;
  }
  // finalState keeps the outcome while the job may still show Running, and reads counts down from
  // runningReads.
  Live live{job, job.state, plan.runningReads, plan.stall, plan.restartModule, plan.replace};
  SimJob answer = job;
  if (!plan.answerRequest.empty()) answer.requestId = plan.answerRequest;
  // Without acceptDone the stored and the answered job both read Running, and the outcome waits in
  // finalState for read.
  if (!plan.acceptDone) live.job.state = answer.state = "Running";
  current_ = live;
  done_.push_back(live.job);
  base::Json a = Answer(answer);
  a["ok"] = true;
  HttpReply reply = Reply(200, a);
  reply.delay = plan.answerAfter;
  return reply;
}

HttpReply ModuleJobs::read(Model&, ModuleState& module) {
  std::lock_guard lock(mu_);
  // With no job yet, or after a module restart dropped it, reads report Idle with id 0.
  if (!current_) return Reply(200, {{"id", 0}, {"boot_id", module.bootId}, {"state", "Idle"}});
  Live& live = *current_;
  // The restart is seen at the first read: a new boot id and token, so a later post with the old
  // token gets 403.
  if (live.restartModule) {
    ++module.bootId;
    module.token = "t-" + std::to_string(module.bootId);
    current_.reset();
    return Reply(200, {{"id", 0}, {"boot_id", module.bootId}, {"state", "Idle"}});
  }
  // The replacing job gets a fresh id that done_ does not hold, so Jobs() keeps the original job
  // as it last was.
  if (live.replace) {
    live.replace = false;
    live.job.id = nextId_++;
    live.job.operation = "panel.restart";
    live.job.requestId = "cp-elsewhere";
    live.job.state = live.finalState = "Succeeded";
  }
  // Example: runningReads 2 gives two more reads of Running after acceptance, and the third read
  // shows the final state.
  if (!live.stall && live.job.state == "Running") {
    if (live.reads > 0) {
      --live.reads;
    } else {
      live.job.state = live.finalState;
    }
  }
  // Keeps done_ in step so Jobs() reports the state the last read showed.
  for (auto& j : done_) {
    if (j.id == live.job.id) j.state = live.job.state;
  }
  return Reply(200, Answer(live.job));
}

void ModuleJobs::run(SimJob& job, Model& panel, ModuleState& module) {
  const base::Json& b = job.request;
  const std::string& op = job.operation;
  if (op == "settings.read") {
    std::vector<std::string> gets{"GCLO", "GMJO", "GMJC", "GMSD", "GCEP", "GCET",
                                  "GOBT", "GAOP", "GAMI", "GAMA", "GOPU", "GCPU"};
    // With the twelve gets this makes 30 reads; refused ones are left out of values, which keep
    // the reply text such as "(500)", and the job still succeeds.
    for (int i = 0; i < 18; ++i) gets.push_back("GASP" + std::to_string(i));
    for (const auto& g : gets) {
      auto reply = Respond(panel, g);
      if (reply && reply->starts_with("(")) job.values[g] = *reply;
    }
    job.state = "Succeeded";
  } else if (op == "settings.set") {
    const std::string key = b.value("key", "");
    auto it = SetCommands().find(key);
    if (it == SetCommands().end()) {
      job.state = "Failed";
      job.error = "unknown setting " + key;
      return;
    }
    Commands(job, panel, {it->second + std::to_string(Int(b, "value"))});
  } else if (op == "asiair.pulse") {
    const int min = Int(b, "min"), max = Int(b, "max");
    // Example: with the maximum at 2500, min 3000 and max 4000 send SAMA4000 first, because
    // SAMI3000 would be refused while the maximum is still 2500.
    const bool maxFirst = panel.stored.values["GAMA"] <= min;
    std::vector<std::string> cmds{"SAMI" + std::to_string(min), "SAMA" + std::to_string(max)};
    if (maxFirst) std::swap(cmds[0], cmds[1]);
    Commands(job, panel, cmds);
  } else if (op == "asiair.preset") {
    Commands(job, panel, {"SASP|" + std::to_string(Int(b, "slot")) + "|" + std::to_string(Int(b, "value"))});
  } else if (op == "panel.reset") {
    Commands(job, panel, {"RSET"});
  } else if (op == "calibration.auto") {
    job.state = "Succeeded";
    job.output = calibrationOutput;
  } else if (op == "calibration.manual") {
    Commands(job, panel, {"CALM" + std::to_string(Int(b, "open")) + "|" + std::to_string(Int(b, "closed"))});
  } else if (op == "panel.restart") {
    // An unset panel boot id counts from 700, so the first restart gives 701.
    module.panelBootId = module.panelBootId.value_or(700) + 1;
    job.state = "Succeeded";
  } else if (op == "diagnostics.read" || op == "motor.diagnostics" || op == "backup.read") {
    job.state = "Succeeded";
    job.output = op == "diagnostics.read" ? diagnostics : op == "motor.diagnostics" ? motorRegisters : backup;
  } else if (op == "backup.save") {
    job.state = "Succeeded";
  } else if (op == "presets.set") {
    const std::string name = b.value("name", "");
    // SNPR refuses an empty name or an active record with value 0, which fails the job.
    Commands(job, panel,
             {"SNPR" + std::to_string(b.value("revision", 0u)) + "|" + std::to_string(Int(b, "slot")) + "|" +
              (b.value("active", false) ? "1" : "0") + "|" + std::to_string(Int(b, "value")) + "|" + name});
    // The panel's refusal reads "!(conflict: presets changed)", so a conflict becomes a fixed
    // error text.
    if (job.state == "Failed" && job.error.find("conflict") != std::string::npos) job.error = "Conflict: presets changed";
  } else {
    job.state = "Failed";
    job.error = "unknown operation " + op;
  }
}

}  // namespace sim
