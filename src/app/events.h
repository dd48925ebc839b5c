// The shell's sink for the panel controller's reports: each becomes a page
// event, and the lines that belong in the log are recorded.
#pragma once

#include <string>

#include "panel/device.h"

namespace app {

class App;

class events : public panel::Events {
 public:
  explicit events(App& app) : app_(app) {}

  // "device" with the record.
  void Device(const core::DeviceInfo& info) override;
  // "flash" with the record; recorded as "FLASH " + stage + " " + state +
  // " " + message, except an active event that carries a percentage.
  void Flash(const core::FlashEvent& event) override;
  // "log" with the record, poll lines included, its text cleaned for the
  // console (ConsoleText: line breaks kept as line feeds, other controls
  // escaped); a line that is not a poll line is also recorded as its kind in
  // upper case, a blank and the text, made one line as the log writes it.
  void Log(const core::LogLine& line) override;
  // "lost" with the reason, recorded as "ERROR connection lost: " + reason.
  void Lost(const std::string& reason) override;
  // "status" with the record.
  void Status(const core::Status& status) override;

 private:
  App& app_;
};

}  // namespace app
