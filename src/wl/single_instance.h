// One running instance per session: a well-known name on the D-Bus session
// bus, and a method through which a later start hands its command line to
// the instance that holds the name.
#pragma once

#include <gio/gio.h>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "wl/wl.h"

namespace wl {

class InstanceLock {
 public:
  enum class Outcome { kHeld, kUnlocked, kHandedOver };

  // receive runs on the main context for every hand-over that arrives while
  // the name is held; false refuses it (the second start then runs itself).
  // A hand-over from a caller of another user, or without an absolute
  // working directory, never reaches receive: it is refused and its reason
  // goes to log ("WARN hand-over refused: ...").
  InstanceLock(std::function<bool(SecondStart)> receive, std::function<void(const std::string&)> log)
      : receive_(std::move(receive)), log_(std::move(log)) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the name for id, or hands mine to its holder. kUnlocked when
  // there is no bus, the name cannot be asked for, or the hand-over failed.
  Outcome Take(const std::string& id, const SecondStart& mine);

  // Gives the name up and stops taking hand-overs.
  void Release();

 private:
  static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  // The caller's Unix user as the bus daemon knows it.
  std::optional<uid_t> CallerUid(const char* sender);

  std::function<bool(SecondStart)> receive_;
  std::function<void(const std::string&)> log_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::string name_;
  bool held_ = false;
};

}  // namespace wl
