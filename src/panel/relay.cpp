/*
 * Forwards a device's reports while the controller still exists: status only when stampIfCurrent
 * accepts the slot, device info only when describe answers one, a loss only when detachIfCurrent
 * returns one; log lines pass unconditionally.
 */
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
  c->lost(id_, route_, std::move(*lost), reason);
}

}  // namespace panel
