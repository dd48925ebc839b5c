// The Wi-Fi module's firmware install through the panel's bridge, and the
// helpers it shares with the combined install over the network: the choice
// of the component envelope the module accepts, the module's boot id, and
// the panel's accessory session (which changes when the module connects to
// the panel again).
//
// Threads: nothing here keeps state; the helpers run on their caller's
// thread. accessorySession sends one command over the session and blocks
// until it is answered. No locks of their own.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "session/session.h"
#include "sysbundle/bundle.h"

namespace panel {

// A component envelope with the format name the module is told about
// ("components-v1" or "components-v2").
struct ComponentEnvelope {
  std::string bytes;
  std::string format;
};

// The envelope a module accepts, from the "update" section of its state
// (null or any non-object counts as no section; a flag of another type than
// true/false counts as false): the signed one when it offers a signed
// stream, else refused when it requires signed updates, else the unsigned
// one when it takes a component stream, else refused. `selection` is the
// envelope's selection byte (1 the panel application, 2 the module
// application). An error of the envelope builder comes back unchanged.
base::Result<ComponentEnvelope> componentEnvelope(const base::Json& update, const sysbundle::Bundle& bundle,
                                                  std::uint8_t selection);

// The member "boot_id" of a module state answer when it is a JSON number
// that is a whole number from 0 to 4294967295, in decimal; "" otherwise.
std::string bootOf(const base::Json& state);

// The "session" value of the panel's "GACC" reply when its "mode" is
// exactly "WIFI"; "" for any other mode or when the command fails.
std::string accessorySession(session::Session& sess);

}  // namespace panel
