#include "app/events.h"

#include "app/app.h"
#include "app/logs.h"

namespace app {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

void events::Device(const core::DeviceInfo& info) { app_.emit("device", info); }

void events::Flash(const core::FlashEvent& event) {
  if (!(event.State == "active" && event.Percent >= 0)) {
    app_.record("FLASH " + event.Stage + " " + event.State + " " + event.Message);
  }
  app_.runProgress(event);
  app_.emit("flash", event);
}

void events::Log(const core::LogLine& line) {
  // The log records one line whatever the panel, the module or a server put
  // into the text (record makes it one line); the console gets the same text
  // with its line breaks kept, so that a dump reads as lines there.
  if (!line.Poll) app_.record(Upper(line.Kind) + " " + line.Text);
  core::LogLine shown = line;
  shown.Text = ConsoleText(line.Text);
  app_.emit("log", shown);
}

void events::Lost(const std::string& reason) {
  app_.record("ERROR connection lost: " + reason);
  app_.emit("lost", reason);
}

void events::Status(const core::Status& status) { app_.emit("status", status); }

}  // namespace app
