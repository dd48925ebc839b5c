/*
 * Answers one panel command from the model. Respond first brings the cover up to `now` with
 * Advance and then looks the four-letter code up in a static table. In that table, getters refuse
 * any argument and setters parse one bounded decimal number. Codes missing from the table go to
 * RespondStored. After an accepted SMOV, STRG or STOP, Respond starts, restarts or ends the move.
 * The cover is never ticked: its position is worked out from moveFrom, moveStart and speed each
 * time a command arrives. The mailbox codes pass straight to the Mailbox, and MBGO lends it the
 * model's bulk channel.
 */
#include "sim/model.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>

#include "sim/replies.h"

namespace sim {
namespace {

using Handler = std::function<std::string(Model&, const std::string& arg)>;

// The whole argument as a decimal number within [lo, hi].
std::optional<int> Arg(const std::string& arg, int lo, int hi) {
  // from_chars for int takes a leading '-' but no '+' or spaces. The whole text must be read, so
  // "12a" fails because parsing stops at 'a'. A value outside [lo, hi] also fails, e.g. "300" for
  // STRG.
  int v = 0;
  const char* end = arg.data() + arg.size();
  auto [p, ec] = std::from_chars(arg.data(), end, v);
  if (arg.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
  return v;
}

// GOPS: 2 while moving; when still, the scripted open state, else 0 at 270 and 1 elsewhere.
int OpenState(const Model& m) {
  if (m.moving) return 2;
  if (m.openState >= 0) return m.openState;
  return m.position == 270 ? 0 : 1;
}

// A setter that reads one number in [lo, hi] and stores it with `set`.
Handler Setter(int lo, int hi, std::function<void(Model&, int)> set) {
  return [=](Model& m, const std::string& arg) {
    // A refused argument returns before `set` runs, so the model is left unchanged.
    auto v = Arg(arg, lo, hi);
    if (!v) return kBadArgument;
    set(m, *v);
    return kOk;
  };
}

// A read without arguments.
Handler Getter(std::function<std::string(const Model&)> get) {
  // Any argument at all is refused, e.g. "GPOS5".
  return [=](Model& m, const std::string& arg) { return arg.empty() ? get(m) : kBadArgument; };
}

const std::map<std::string, Handler, std::less<>>& Commands() {
  static const std::map<std::string, Handler, std::less<>> table{
      // Identity.
      {"GFRM", Getter([](const Model& m) { return Value("board=" + m.board + ",version=" + m.version); })},
      {"GPRD", Getter([](const Model& m) { return Value(m.product); })},
      {"GCAP", Getter([](const Model& m) { return Value(m.capabilities); })},
      {"GSID", Getter([](const Model& m) { return Value(m.serial); })},
      {"GBID", Getter([](const Model& m) { return Value(m.bootId); })},
      {"GOWN", Getter([](const Model& m) { return Value(m.ownership); })},
      // The module's own session while one is fitted ("mode=WIFI"), which
      // changes each time it comes back from a restart.
      {"GACC", [](Model& m, const std::string& arg) {
         if (!arg.empty()) return std::string(kBadArgument);
         // With the module fitted, each GACC read goes through the module, whose restart countdown
         // it steps; see ModuleCalls::Accessory.
         if (!m.accessory.starts_with("mode=WIFI")) return Value(m.accessory);
         return Value(m.mailbox.module.Accessory(m.accessory));
       }},
      {"GSTA", Getter([](const Model& m) { return Value(m.status); })},
      // Cover.
      {"GPOS", Getter([](const Model& m) { return Value(m.position); })},
      {"GMOV", Getter([](const Model& m) { return Value(m.moving); })},
      {"GOPS", Getter([](const Model& m) { return Value(OpenState(m)); })},
      {"GTRG", Getter([](const Model& m) { return Value(m.target); })},
      {"GCEP", Getter([](const Model& m) { return Value(m.customOpen); })},
      {"STRG", Setter(0, 270, [](Model& m, int v) { m.target = v; })},
      {"SMOV", Getter([](const Model&) { return kOk; })},  // the move itself is applied below
      {"STOP", Getter([](const Model&) { return kOk; })},
      // Light.
      {"GLON", Getter([](const Model& m) { return Value(m.lightOn); })},
      {"GLBR", Getter([](const Model& m) { return Value(m.brightness); })},
      {"GLBS", Getter([](const Model& m) { return Value(m.selected); })},
      {"SLON", Setter(0, 1, [](Model& m, int v) { m.lightOn = v == 1; })},
      {"SLBR", Setter(0, 4096,
                      [](Model& m, int v) {
                        m.brightness = v;
                        // SLBR0 turns the level to 0 but keeps the last chosen level: after
                        // SLBR2000 then SLBR0, GLBR gives 0 and GLBS gives 2000.
                        if (v > 0) m.selected = v;
                      })},
      // Heater.
      {"GHTM", Getter([](const Model& m) { return Value(m.heaterMode); })},
      {"GHTT", Getter([](const Model& m) { return Value(m.temperature); })},
      {"SHTM", Setter(0, 2, [](Model& m, int v) { m.heaterMode = v; })},
      // The module's mailbox.
      {"MBGN", [](Model& m, const std::string& arg) { return m.mailbox.Begin(arg); }},
      {"MBWR", [](Model& m, const std::string& arg) { return m.mailbox.Write(arg); }},
      {"MBGO", [](Model& m, const std::string& arg) {
         // update.begin needs this pointer to bind the bulk channel; it is cleared afterwards, so
         // the module holds it only during the dispatch.
         m.mailbox.module.bulk = &m.bulk;
         std::string reply = m.mailbox.Dispatch(arg);
         m.mailbox.module.bulk = nullptr;
         return reply;
       }},
      {"GMBS", [](Model& m, const std::string& arg) { return arg.empty() ? m.mailbox.Status() : kBadArgument; }},
      {"GMBO", [](Model& m, const std::string& arg) { return m.mailbox.Read(arg); }},
  };
  return table;
}

}  // namespace

void Advance(Model& model, std::chrono::steady_clock::time_point now) {
  if (!model.moving) {  // also a cover a test stopped by hand
    // Clearing the start time here means a later hand-set `moving` is taken as a fresh move.
    model.moveStart = {};
    return;
  }
  // A zero start time while moving means a test set `moving` itself; the move counts from this
  // call and from the current position.
  if (model.moveStart == std::chrono::steady_clock::time_point{}) {  // set moving by hand: it starts now
    model.moveFrom = model.position;
    model.moveStart = now;
  }
  // At speed 0 or below the position is left alone and the move never arrives.
  if (model.speed <= 0) return;
  const double seconds = std::chrono::duration<double>(now - model.moveStart).count();
  // The time is clamped at 0 so that a `now` earlier than moveStart cannot move the cover
  // backwards. At speed 1350 from 270 towards 0, 100 ms gives 135 travelled, so the cover is at
  // 135; by 200 ms the distance travelled reaches 270 and the move ends at the target.
  const double travelled = std::max(0.0, seconds) * model.speed;
  const int distance = std::abs(model.target - model.moveFrom);
  if (travelled >= distance) {
    model.position = model.target;
    model.moving = false;
    model.openState = -1;
    model.moveStart = {};
    return;
  }
  // The distance travelled is truncated to whole units, so the position lags slightly rather than
  // overshooting.
  const int step = static_cast<int>(travelled);
  model.position = model.moveFrom + (model.target > model.moveFrom ? step : -step);
}

std::optional<std::string> Respond(Model& model, const std::string& command,
                                   std::chrono::steady_clock::time_point now) {
  Advance(model, now);
  const std::string code = command.substr(0, 4);
  auto it = Commands().find(code);
  // A command under four characters is unknown, and the caller gets nothing back.
  if (code.size() < 4) return std::nullopt;
  if (it == Commands().end()) return RespondStored(model, command);
  std::string reply = it->second(model, command.substr(4));
  // A refused command or a getter's value returns here; only an "(OK)" goes on to touch the
  // motion.
  if (reply != kOk) return reply;
  // SMOV with the cover already at its target changes nothing. STRG while still only stores the
  // target, and the next SMOV moves to it.
  const bool start = code == "SMOV" && model.position != model.target;
  if (start || (code == "STRG" && model.moving)) {  // (re)start from where the cover is now
    // STRG while moving restarts from the current spot: moving 270→0 and at 135, STRG200 gives
    // moveFrom 135 towards 200. A new target equal to the position ends the move instead.
    model.moving = model.position != model.target;
    model.moveFrom = model.position;
    model.moveStart = model.moving ? now : std::chrono::steady_clock::time_point{};
    model.openState = -1;
  } else if (code == "STOP") {
    model.moving = false;
    // After STOP the target equals the position, so GTRG reads the same as GPOS.
    model.target = model.position;
    model.openState = -1;
    model.moveStart = {};
  }
  return reply;
}

}  // namespace sim
