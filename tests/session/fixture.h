// A session opened on the simulated panel through a real pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/clock.h"
#include "session/recorder.h"
#include "session/session.h"
#include "sim/panel.h"
#include "support/clock_pump.h"
#include "transport/serial.h"

namespace testing_support {

class SessionTest : public ::testing::Test {
 protected:
  // Opens a session on the simulator with the given clock (the manual clock
  // by default, so the poller stays quiet until the test advances it).
  base::Result<std::shared_ptr<session::Session>> Open(const std::string& usbSerial = "") {
    auto link = transport::OpenSerial(panel.path());
    if (!link) return link.error();
    return session::Session::Open(std::move(*link), "usb:test", panel.path(), usbSerial, recorder, *clock);
  }

  std::shared_ptr<session::Session> OpenOrDie(const std::string& usbSerial = "") {
    auto s = Open(usbSerial);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s ? *s : nullptr;
  }

  // Commands the panel received from index `from` on.
  std::vector<std::string> CommandsFrom(std::size_t from) const {
    std::vector<std::string> out;
    auto all = panel.Commands();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].command);
    return out;
  }
  std::size_t CommandCount() const { return panel.Commands().size(); }

  void TearDown() override {
    if (s) s->Close();
    // Short-lived threads hold the session until they end.
    for (int i = 0; s && s.use_count() > 1 && i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.reset();
  }

  sim::Panel panel;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<FollowedClock> manual = std::make_unique<FollowedClock>();
  base::Clock* clock = manual.get();
  std::shared_ptr<session::Session> s;
};

}  // namespace testing_support
