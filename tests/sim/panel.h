// A simulated KR4 panel on the master side of a pseudo-terminal pair.
//
// The program under test opens path() like a real serial port. The panel reads bracketed commands
// ("[GPOS]"; the command is the text between the last "[" and the next "]", bytes outside brackets
// are ignored), answers from its state model or from scripted replies, and can be told to misbehave
// (drop, delay, hold, garble a reply, hang up). One thread serves the master; a held or delayed reply
// never stops it reading the next commands. Replies carry no line end after their final ")".
//
// A moving cover advances in real time (see Model). "[RBOT]" restarts the panel: it answers nothing
// and hangs up, like Unplug(); Replug() then brings it back on a new pseudo-terminal with a new boot
// id (a scripted reply or fault for "RBOT" replaces the restart). link() stays the same across
// restarts and always points at the current slave.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/fault.h"
#include "sim/model.h"

namespace sim {

struct Received {  // one thing the panel received
  std::chrono::steady_clock::time_point at;
  std::string command;  // text between "[" and "]", e.g. "GPOS" or "STRG270"
};

class Panel {
 public:
  // Opens the pty pair (std::runtime_error when it cannot), sets the slave raw, starts serving.
  Panel();
  ~Panel();  // stops and joins the thread, closes the master
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // The slave's path, what the program opens (e.g. /dev/pts/7); it changes with Replug(). path(),
  // link() and Replug() are for the test's own thread.
  const std::string& path() const;
  // A symlink to the current slave, in a temporary directory made at the first call and removed when
  // the panel ends. Throws std::runtime_error when it cannot be made.
  const std::string& link() const;

  // Replies. A scripted reply for a command code (the 4 letters) or for an exact command text
  // overrides the state model; raw bytes are sent exactly as given ("(42)", "(!100)", "!(busy)",
  // "line1\r\nline2\r\n(OK)"). times < 0: always; otherwise only for the next `times` commands.
  void Answer(const std::string& command, std::string reply, int times = -1);
  void Unknown(const std::string& code);   // answer "(!100)" from now on
  void Clear(const std::string& command);  // drop a scripted reply / fault

  // Faults for the next command(s) matching `command` (code or exact text). See Fault. Faults for the
  // same key queue up in the order given; a fault comes before a scripted reply, which it uses as the
  // normal reply (Delay, Noise, Hold). Every matching command uses up one of the `times` of both. A
  // command whose reply a fault replaces (Drop, Partial, Garbage, Endless, Refuse, DeviceError) leaves
  // the model alone.
  void Inject(const std::string& command, Fault fault, int times = 1);

  void SendRaw(std::string bytes);  // bytes written now, unasked (stale input, noise)
  // Lets every held reply go, also the held answer of an upload whose header has arrived but whose
  // data has not (it goes once the data is read). Commands received afterwards are held again.
  void Release();
  // Off: the thread sleeps until traffic or a timer instead of looking at the slave's speed every
  // few milliseconds (for measuring what the program costs at rest); SlaveBaud and SawBaud then see
  // the speed only when traffic comes.
  void WatchBaud(bool on);
  // Closes the master (and returns once it is closed): the program's port hangs up. Nothing is sent
  // or served afterwards; what was received stays readable.
  void Unplug();
  // Plugs the panel in again after it was unplugged or restarted ("[RBOT]"); unplugs it first when it
  // is still plugged in. The new slave has a new path(), link() points at it, and the model keeps
  // everything but its boot id, which gets a new count appended ("5e1d7a02-1", "5e1d7a02-2").
  // Scripted replies and faults stay; what was in flight is gone. Throws std::runtime_error when no
  // pseudo-terminal can be opened.
  void Replug();

  // The power goes: like Unplug() but from any thread and without waiting; Replug() brings the
  // panel back. A firmware install ends this way too (model().firmware, sim/bulk.h).
  void PowerLoss();
  bool Plugged() const;  // neither unplugged nor on its way out

  std::vector<Received> Commands() const;  // everything received, in order
  bool WaitFor(const std::string& command, std::chrono::milliseconds limit,
               int count = 1);  // until `count` matching commands arrived
  // The slave's speed is looked at every few milliseconds, also without traffic, so a brief switch
  // (the 1200-baud touch) is seen. A fresh pty starts at the system default (38400).
  int SlaveBaud() const;         // the slave's current input speed as an int (115200, 1200, ...)
  bool SawBaud(int baud) const;  // the slave was set to this speed at any time seen so far

  // Raw uploads: after "[UFRM<len>|<md5hex>]" or "[USTG<len>|<md5hex>]" the panel reads <len> raw
  // bytes, checks the MD5 (lower-case hex), stores them and answers "(OK)" ("(!200)" on a checksum
  // mismatch, "(!201)" when the data stops short for 2 s, unless scripted otherwise). The data is read
  // whatever is scripted; a scripted reply or fault applies to the answer after it (the image is kept
  // only when the normal answer goes out, also late: Delay, Noise, Hold). A header it cannot
  // read is refused with "!(bad argument)"; a length above 64 MiB answers "(!202)" and reads nothing.
  // Uploads() holds every upload whose data arrived in full, whatever its checksum.
  std::vector<std::string> Uploads() const;

  // The model's bulk channel (sim/bulk.h) answers "GBST" and "UBWR" unless a code was registered
  // with Bulk() below. Staging ("USTG") keeps the image for "UCMT<md5>", which activates it: the
  // panel answers and restarts into model().firmware.nextVersion.
  //
  // Bulk exchange: a command whose code was registered with Bulk() is answered "(READY)", then
  // `blockBytes` raw bytes are read and stored, then `second` is sent. A scripted Answer/Inject
  // for the command replaces the "(READY)" step (so "!(busy)" refuses and no block is read); only
  // Delay, Noise and Hold keep it, acting on the "(READY)". A block that stops short for 2 s is
  // dropped and answered "(!201)".
  void Bulk(const std::string& code, std::size_t blockBytes, std::string second = "(OK)");
  std::vector<std::string> Blocks() const;

  // The state model: a plain struct guarded by the panel's mutex. model() is for setting up before
  // the program talks to the panel; afterwards use Edit().
  Model& model();
  template <class F>
  void Edit(F&& f) {  // runs f(Model&) under the mutex; f must not call the panel
    std::lock_guard lock(mu_);
    f(model_);
  }

 private:
  struct Impl;
  mutable std::mutex mu_;
  Model model_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
