/*
 * Keeps one instance per session through a name on the D-Bus session bus. Take connects to the
 * bus, registers the Handover object and then asks the bus daemon for the name without queueing.
 * If it gets the name, the connection and object stay up, so later starts' Handover calls reach
 * OnMethodCall. If another connection holds it, Take drops its own object, calls the holder's
 * Handover with its encoded command line and lets everything go. OnMethodCall decodes the record,
 * checks the caller's Unix user and passes the record to receive_. Release undoes bus_,
 * registration_ and held_ in the reverse order.
 */
#include "wl/single_instance.h"

#include <unistd.h>

#include "wl/handover.h"

namespace wl {

namespace {

constexpr const char* kObjectPath = "/org/kr4/SingleInstance";
constexpr const char* kInterface = "org.kr4.SingleInstance";
constexpr const char* kIntrospection =
    "<node><interface name='org.kr4.SingleInstance'>"
    "<method name='Handover'><arg type='s' name='json' direction='in'/></method>"
    "</interface></node>";
// A holder that does not answer within this time makes Take return kUnlocked, and this start then
// runs its own window.
constexpr gint kHandoverTimeoutMs = 5000;
constexpr gint kBusCallTimeoutMs = 5000;

// RequestName flags and answers of the bus.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;

// Synchronous call to the bus daemon itself; any error or timeout gives false, and the error is
// not kept. With reply set the caller owns the answer and must unref it; otherwise it is unreffed
// here.
bool BusCall(GDBusConnection* bus, const char* method, GVariant* parameters, GVariant** reply) {
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr);
  if (r == nullptr) return false;
  if (reply != nullptr) {
    *reply = r;
  } else {
    g_variant_unref(r);
  }
  return true;
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Outcome InstanceLock::Take(const std::string& id, const SecondStart& mine) {
  // An empty id means no lock: no bus connection is made at all.
  if (id.empty()) return Outcome::kUnlocked;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return Outcome::kUnlocked;
  // A bus that goes away must not end the program (it may be writing to the
  // panel); the lock is then simply gone.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  name_ = BusName(id);

  // The object exists before the name does, so no hand-over finds the name
  // without it.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static, so the table outlives the registration; only method calls are handled. this is the
  // user data, so Release (also run by the destructor) must unregister before the lock goes away.
  static const GDBusInterfaceVTable kVTable = {OnMethodCall, nullptr, nullptr, {}};
  registration_ =
      g_dbus_connection_register_object(bus_, kObjectPath, node->interfaces[0], &kVTable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // held_ is still false here, so Release asks for no ReleaseName.
  if (registration_ == 0) {
    Release();
    return Outcome::kUnlocked;
  }

  GVariant* reply = nullptr;
  if (!BusCall(bus_, "RequestName", g_variant_new("(su)", name_.c_str(), kDoNotQueue), &reply)) {
    Release();
    return Outcome::kUnlocked;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // g_bus_get_sync hands out the process's shared connection, so an answer that this connection
  // already owns the name also counts as held.
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    held_ = true;
    return Outcome::kHeld;
  }
  // The object goes before the hand-over call, so this start takes no hand-overs itself once it
  // has lost the name.
  g_dbus_connection_unregister_object(bus_, registration_);
  registration_ = 0;
  // Only an existing holder is worth calling; any other answer means no lock and no hand-over.
  if (answer != kExists) {
    Release();
    return Outcome::kUnlocked;
  }
  std::string text = EncodeHandover(mine);
  // Addressed to the name, so the call reaches whichever connection holds it, at the same object
  // path this process would have used.
  GVariant* done = g_dbus_connection_call_sync(bus_, name_.c_str(), kObjectPath, kInterface, "Handover",
                                               g_variant_new("(s)", text.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                               kHandoverTimeoutMs, nullptr, nullptr);
  // The bus is let go whatever the answer was; held_ is false, so no ReleaseName is sent.
  Release();
  if (done == nullptr) return Outcome::kUnlocked;
  g_variant_unref(done);
  return Outcome::kHandedOver;
}

// A second call does nothing, because bus_ is null after the first.
void InstanceLock::Release() {
  if (bus_ == nullptr) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  registration_ = 0;
  if (held_) BusCall(bus_, "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr);
  held_ = false;
  g_object_unref(bus_);
  bus_ = nullptr;
}

// The user comes from the bus daemon's record of the sending connection, not from the hand-over
// text; no sender, no bus or a failed call gives nullopt.
std::optional<uid_t> InstanceLock::CallerUid(const char* sender) {
  if (sender == nullptr || bus_ == nullptr) return std::nullopt;
  GVariant* reply = nullptr;
  if (!BusCall(bus_, "GetConnectionUnixUser", g_variant_new("(s)", sender), &reply)) return std::nullopt;
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return static_cast<uid_t>(uid);
}

void InstanceLock::OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* lock = static_cast<InstanceLock*>(self);
  if (g_strcmp0(method, "Handover") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    return;
  }
  const gchar* text = nullptr;
  // "&s" borrows the string inside parameters without copying it; it stays valid only while
  // parameters does.
  g_variant_get(parameters, "(&s)", &text);
  auto start = DecodeHandover(text);
  if (!start) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "not a hand-over record");
    return;
  }
  if (auto refusal = HandoverRefusal(lock->CallerUid(g_dbus_method_invocation_get_sender(invocation)), ::getuid(),
                                     *start)) {
    if (lock->log_) lock->log_("WARN hand-over refused: " + *refusal);
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "%s",
                                          refusal->c_str());
    return;
  }
  // This error makes the second start's call fail, so its Take answers kUnlocked and it runs
  // itself.
  if (!lock->receive_(std::move(*start))) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the window is closing");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace wl
