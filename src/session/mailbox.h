// The Wi-Fi module's mailbox in the panel, reached over the USB session: one
// request of bytes handed to the module and its answer collected ("MBGN",
// "MBWR", "MBGO", then "GMBS" until the answer is ready, then "GMBO"), and
// what the module reported about itself kept in the device information.
//
// Threads: a transaction runs on its caller's thread and sends its commands
// through the engine's worker, between the status poller's commands (the
// poller keeps running). Payloads and answers never reach a log line or an
// error text.
// Lock order: mailboxMu (held for a whole transaction), then the engine's
// state mutex (held only to choose the id and to update the module's
// identity); the device report goes out after the state mutex is released.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/result.h"
#include "session/engine.h"

namespace session {

// One mailbox transaction at a time in the whole process, whatever the
// session.
inline std::mutex mailboxMu;

class ModuleMailbox {
 public:
  using Clock = Engine::Clock;

  static constexpr std::size_t kMaxRequest = 4096;
  static constexpr std::size_t kMaxAnswer = 32768;
  static constexpr std::size_t kWriteChunk = 28;  // request bytes per "MBWR"
  static constexpr auto kStatusEvery = std::chrono::milliseconds(50);

  explicit ModuleMailbox(Engine& e) : e_(e) {}

  // Hands `request` (1 to 4096 bytes) to the module and returns its answer.
  // `timeout` bounds the wait for the answer once the request is handed
  // over. Failures before the hand-over ("MBGN", "MBWR") come back as they
  // are; from "MBGO" on every failure is ErrMailboxUnknown, alone or wrapped.
  base::Result<std::string> Mailbox(const std::string& request, Clock::Duration timeout);

  // Keeps the module's id, version and boot id in the device information
  // and reports the device when any of them changed.
  void SetModule(const std::string& id, const std::string& version, const std::string& bootId);

 private:
  // A random id, never 0 and never the last one; kept as the last one.
  std::uint32_t nextId();
  // Reads the status until the answer is ready; returns its length.
  base::Result<std::size_t> awaitAnswer(std::uint32_t id, Clock::Duration timeout);
  base::Result<std::string> readAnswer(std::size_t length);

  Engine& e_;
  std::uint32_t lastId_ = 0;  // guarded by the engine's state mutex
};

}  // namespace session
