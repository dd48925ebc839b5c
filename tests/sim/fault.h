// How the simulated panel misbehaves for one command.
#pragma once

#include <chrono>
#include <string>

namespace sim {

struct Fault {
  enum Kind { Drop, Delay, Partial, Noise, Endless, Garbage, Refuse, DeviceError, Hold } kind;
  std::chrono::milliseconds delay{0};  // Delay: send the normal reply this much later
  std::string text{};                  // Noise: bytes sent before the reply; Refuse: the reason
                                       // (sends "!(<text>)"); DeviceError: the code (sends
                                       // "(!<code>)"); Garbage: bytes sent instead of a reply;
                                       // Partial: bytes sent instead of the reply (e.g. "(4")
                                       // Endless: streams bytes without ")" until the next command
                                       // or Unplug; Hold: the reply waits until Release()
};

}  // namespace sim
