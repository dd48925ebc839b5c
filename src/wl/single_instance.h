// One running instance per session: a well-known name on the D-Bus session
// bus, and a method through which a later start hands its command line to
// the instance that holds the name.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "wl/wl.h"

namespace wl {

class InstanceLock {
 public:
  enum class Outcome { kHeld, kUnlocked, kHandedOver };

  // receive runs on the main context for every hand-over that arrives while
  // the name is held; false refuses it (the second start then runs itself).
  explicit InstanceLock(std::function<bool(SecondStart)> receive) : receive_(std::move(receive)) {}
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

  std::function<bool(SecondStart)> receive_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::string name_;
  bool held_ = false;
};

}  // namespace wl
