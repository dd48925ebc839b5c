// The simulated panel's state: identity and the values the program reads and sets.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sim/bulk.h"
#include "sim/mailbox.h"
#include "sim/stored.h"

namespace sim {

struct Model {
  // Identity, as the handshake reads it.
  int product = 1;                                                                   // GPRD
  std::string capabilities = "v=2,brightness_min=0,brightness_max=4096,heater=0|2";  // GCAP
  std::string board = "Orvenic.KR4";                                                 // GFRM
  std::string version = "2.0.1";                                                     // GFRM
  std::string serial = "KR4-000123";                                                 // GSID
  std::string bootId = "5e1d7a02";                                                   // GBID
  int ownership = 1;                                                                 // GOWN
  std::string accessory = "mode=NONE";                                               // GACC

  // The mailbox to the Wi-Fi module and the module behind it (see mailbox.h):
  // MBGN, MBWR, MBGO, GMBS, GMBO.
  Mailbox mailbox;

  // Cover: 0 is fully open, 270 closed. SMOV starts a move from the position towards the target, which
  // goes on in real time at `speed`; a move that arrives stops there. STOP stops where the cover is.
  int position = 270;   // GPOS
  int target = 270;     // GTRG, STRG
  bool moving = false;  // GMOV; GOPS is 2 while moving
  int customOpen = 0;   // GCEP
  int speed = 1350;     // position units per second (270 take 200 ms); 0: a move never arrives
  int openState = -1;   // GOPS while still; -1: 0 at 270, else 1. A move or STOP sets it back to -1.
  // The move under way (set by SMOV, and by STRG while moving): from where and since when; {} while
  // still. A move a test starts by setting `moving` itself starts at the next command. While a move
  // runs at a speed above 0 the position follows it; at speed 0 a test may set the position by hand.
  int moveFrom = 270;
  std::chrono::steady_clock::time_point moveStart{};

  // Light.
  bool lightOn = false;  // GLON, SLON
  int brightness = 0;    // GLBR, SLBR
  int selected = 2048;   // GLBS: the brightness last chosen (SLBR with a level above 0)

  // Heater.
  int heaterMode = 0;                              // GHTM, SHTM
  std::string temperature = "21.5";                // GHTT
  std::string status = "ok, remote control mode";  // GSTA

  // Stored settings and brightness presets (see stored.h).
  Stored stored;

  // The bulk channel to the module and the panel's own firmware install (see bulk.h).
  BulkChannel bulk;
  Firmware firmware;
};

// Brings a moving cover to where it is at `now`; a move that reaches its target stops there.
void Advance(Model& model, std::chrono::steady_clock::time_point now);

// The panel's reply to `command` (the text between the brackets) from the model at `now` (the cover
// is advanced first), or nothing when the panel does not know the command. Setters change `model`
// and answer "(OK)"; a setter with an argument it cannot read is refused ("!(bad argument)").
std::optional<std::string> Respond(Model& model, const std::string& command,
                                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace sim
