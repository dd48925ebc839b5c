#include "panel/relay.h"

#include "panel/controller.h"

namespace panel {

void Relay::Status(const core::Status& status) {
  auto c = c_.lock();
  if (!c) return;
  core::Status st = status;
  if (c->stampIfCurrent(slot_, st)) c->events().Status(st);
}

void Relay::Log(const core::LogLine& line) {
  if (auto c = c_.lock()) c->events().Log(line);
}

void Relay::Device(const core::DeviceInfo& info) {
  auto c = c_.lock();
  if (!c) return;
  if (auto out = c->describe(slot_, id_, info)) c->events().Device(*out);
}

void Relay::Lost(const std::string& reason) {
  auto c = c_.lock();
  if (!c) return;
  auto lost = c->detachIfCurrent(slot_);
  if (!lost) return;
  // An update flow that holds the connection handles the loss itself.
  if (lost->label == core::BusyLabel::FirmwareUpdate || lost->label == core::BusyLabel::RecoveryInstall) return;
  // The automatic reconnection of a lost USB link starts here once it
  // exists; until then a lost link of either kind is reported at once.
  c->reportLost(reason);
}

}  // namespace panel
