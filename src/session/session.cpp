// Opening and closing a USB session.
#include "session/session.h"

#include "session/errors.h"

namespace session {

Session::Session(std::unique_ptr<transport::Transport> link, std::string id, std::string address,
                 std::string usbSerial, std::shared_ptr<Emitter> emitter, Clock& clock)
    : Engine(std::move(link), std::move(emitter), clock) {
  withState([&](State& s) {
    s.dev.ID = std::move(id);
    s.dev.Address = std::move(address);
    s.dev.Serial = std::move(usbSerial);
  });
}

Session::~Session() {
  // The parts go before the engine: stop every thread that uses them first.
  Close();
  joinThreads();
}

base::Result<std::shared_ptr<Session>> Session::Open(std::unique_ptr<transport::Transport> link, std::string id,
                                                     std::string address, std::string usbSerial,
                                                     std::shared_ptr<Emitter> emitter, Clock& clock) {
  std::shared_ptr<Session> s(
      new Session(std::move(link), std::move(id), std::move(address), std::move(usbSerial), std::move(emitter), clock));
  s->startWorker();
  if (auto st = s->identify(); !st) {
    s->Close();
    return st.error();
  }
  s->markOpened();
  s->polling_.poll(true);
  // A link lost during the first poll ends the opening: a dead session is
  // never handed out, and its poller never starts.
  if (s->markHandedOut()) {
    s->polling_.start();
    return s;
  }
  base::Error err = ErrNotConnected;
  if (auto reason = s->LossReason()) err = base::Error(*reason);
  s->Close();
  return err;
}

}  // namespace session
