// One open USB connection to a panel.
//
// A Session is the command engine (session/engine.h: the serial link, the
// worker thread and job queue, the exchange, the loss rule, the reports and
// the connection's state) with its feature parts, each of which owns its
// own state and talks to the panel only through the engine:
//   polling      session/poll.h         the poller and the status polls
//   control      session/control.h      cover, light and heater
//   maintenance  session/maintenance.h  restart, dumps, backup, calibration, upload
//   mailbox      session/mailbox.h      the Wi-Fi module's mailbox
//   settings     session/settings_usb.h stored settings, reset, update snapshot
//   presets      session/presets_usb.h  brightness presets
//   staging      session/staging.h      the panel image staged and committed, module images in bulk
// A further feature is one more part: a class that takes the Engine (and the
// parts it builds on), a member here, and the operations forwarded below.
//
// The session identifies the panel when it opens, reports through its
// Emitter, and closes itself when the link is lost (three missed replies in
// a row, or any other link error).
//
// Threads: see engine.h; the poller belongs to the polling part.
// Lock order when more than one is held: moveMu, then startMu (both of the
// control part), then the engine's state mutex; the process-wide mailboxMu
// (mailbox part) before the engine's state mutex. The state mutex is never
// held across a command, a wait for the worker or an emit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "session/control.h"
#include "session/emitter.h"
#include "session/engine.h"
#include "session/mailbox.h"
#include "session/maintenance.h"
#include "session/poll.h"
#include "session/presets_usb.h"
#include "session/settings_usb.h"
#include "session/snapshot.h"
#include "session/staging.h"
#include "transport/transport.h"

namespace session {

class Session : public Engine {
 public:
  using Progress = Maintenance::Progress;

  static constexpr auto kConsoleLongTimeout = std::chrono::seconds(90);

  // Opens a session on an open link: identifies the panel, reads its status
  // once and starts polling. On failure the link is closed.
  static base::Result<std::shared_ptr<Session>> Open(std::unique_ptr<transport::Transport> link, std::string id,
                                                     std::string address, std::string usbSerial,
                                                     std::shared_ptr<Emitter> emitter,
                                                     Clock& clock = base::RealClock());

  ~Session() override;

  // The console: one command typed by the user (session/console.h).
  base::Result<std::string> Raw(const std::string& line);

  // --- status polling ---
  void Pause() { polling_.Pause(); }
  void Resume() { polling_.Resume(); }
  void Refresh() { polling_.Refresh(); }

  // --- cover, light and heater ---
  base::Status OpenCover() { return control_.OpenCover(); }
  base::Status CloseCover() { return control_.CloseCover(); }
  base::Status Stop() { return control_.Stop(); }
  base::Status LightOn(int level, bool autoClose) { return control_.LightOn(level, autoClose); }
  base::Status LightOff() { return control_.LightOff(); }
  base::Status SetBrightness(int level) { return control_.SetBrightness(level); }
  base::Status SetHeater(int mode) { return control_.SetHeater(mode); }

  // --- maintenance ---
  base::Status Reboot() { return maintenance_.Reboot(); }
  base::Result<std::string> Debug() { return maintenance_.Debug(); }
  base::Status SaveBackup() { return maintenance_.SaveBackup(); }
  base::Result<std::string> ReadBackup() { return maintenance_.ReadBackup(); }
  base::Result<std::string> Calibrate() { return maintenance_.Calibrate(); }
  // New end positions also go into the cached settings.
  base::Status CalibrateManual(int open, int closed) {
    auto st = maintenance_.CalibrateManual(open, closed);
    if (st) settings_.endPositionsSet(open, closed);
    return st;
  }
  base::Result<std::string> MotorDebug() { return maintenance_.MotorDebug(); }
  base::Status Upload(const std::string& image, Progress progress) {
    return maintenance_.Upload(image, std::move(progress));
  }

  // --- the Wi-Fi module's mailbox ---
  base::Result<std::string> Mailbox(const std::string& request, Clock::Duration timeout) {
    return mailbox_.Mailbox(request, timeout);
  }
  void SetModule(const std::string& id, const std::string& version, const std::string& bootId) {
    mailbox_.SetModule(id, version, bootId);
  }
  // --- panel settings ---
  base::Result<core::Settings> ReadSettings() { return settings_.ReadSettings(); }
  std::optional<core::Settings> Settings() const { return settings_.Settings(); }
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& wanted) { return settings_.SaveSettings(wanted); }
  base::Result<core::Settings> ResetDefaults() { return settings_.ResetDefaults(); }
  base::Result<session::Snapshot> Snapshot() { return settings_.Snapshot(); }
  base::Result<std::vector<std::string>> Differences(const session::Snapshot& snapshot) {
    return settings_.Differences(snapshot);
  }
  // Writes a snapshot back (session/settings_usb.cpp): the settings it read,
  // then the end positions, the brightness and the heater mode.
  core::Outcome<core::SaveResult> Restore(const session::Snapshot* snapshot);

  // --- brightness presets ---
  base::Result<core::Presets> ReadPresets() { return presets_.ReadPresets(); }
  core::Outcome<core::PresetResult> SavePreset(core::PresetEdit edit) { return presets_.SavePreset(std::move(edit)); }

  // --- staging and bulk transfer ---
  base::Result<std::string> StageRP(const std::string& image, Progress progress) {
    return staging_.StageRP(image, std::move(progress));
  }
  base::Status CommitRP(const std::string& md5) { return staging_.CommitRP(md5); }
  base::Result<BulkState> BulkStatus() { return staging_.BulkStatus(); }
  base::Status BulkSend(std::uint32_t session, std::string_view data, const Progress& progress) {
    return staging_.BulkSend(session, data, progress);
  }

 private:
  Session(std::unique_ptr<transport::Transport> link, std::string id, std::string address, std::string usbSerial,
          std::shared_ptr<Emitter> emitter, Clock& clock);

  // The handshake (session/handshake.cpp).
  base::Status identify();

  Polling polling_{*this};
  Control control_{*this, polling_};
  Maintenance maintenance_{*this, polling_};
  ModuleMailbox mailbox_{*this};
  StoredSettings settings_{*this, polling_};
  PresetRecords presets_{*this};
  Staging staging_{*this, polling_};
};

}  // namespace session
