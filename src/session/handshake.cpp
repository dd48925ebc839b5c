// Identifying the panel when a session opens.
#include "base/format.h"
#include "base/text.h"
#include "kr4/caps.h"
#include "kr4/device_caps.h"
#include "kr4/errors.h"
#include "kr4/field.h"
#include "kr4/identity.h"
#include "session/features.h"
#include "session/session.h"

namespace session {


// The reads of the boot id, the ownership epoch and the accessory mode are
// optional: a failure of any kind, also a passing fault of the link, gives
// their defaults (empty, -1, empty) and the opening goes on. Only the
// required reads (GFRM, GPRD, GCAP, GSID) end it here; a link that is really
// gone fails the first poll after the handshake.
base::Status Session::identify() {
  std::string address, usbSerial;
  core::ConnKind conn;
  withState([&](State& s) {
    address = s.dev.Address;
    usbSerial = s.dev.Serial;
    conn = s.dev.Conn;
  });

  auto frm = Cmd("GFRM");
  if (!frm) return base::Errorf("no KR4 answers on %s: %v", address, frm.error());
  auto identity = kr4::ParseIdentity(*frm);
  if (!identity.Ok) {
    return base::Errorf("the device on %s is not a Orvenic KR4 (%s)", address, base::QuoteExcerpt(*frm));
  }

  int product = 1;
  if (auto prd = num("GPRD"); !prd) {
    if (!kr4::IsUnknown(prd.error())) return prd.error();
  } else {
    product = *prd;
  }

  std::optional<kr4::DeviceCaps> devCaps;
  if (auto cap = Cmd("GCAP"); !cap) {
    if (!kr4::IsUnknown(cap.error())) return cap.error();
  } else {
    auto parsed = kr4::ParseCaps(*cap);
    if (parsed.Ok && parsed.Caps.V >= 2) {
      devCaps = parsed.Caps;
    } else {
      info("warn", base::Sprintf("[GCAP] returned %s — treating the panel as legacy firmware",
                                 base::QuoteExcerpt(*cap)));
    }
  }

  std::string panelSerial, bootId;
  std::int64_t ownership = -1;
  if (!devCaps) {
    panelSerial = usbSerial;
  } else {
    auto sid = Cmd("GSID");
    if (!sid) return base::Errorf("the panel on %s did not report its serial ([GSID]): %v", address, sid.error());
    panelSerial = std::string(base::text::TrimSpace(*sid));
    if (panelSerial.empty()) return base::Errorf("the panel on %s did not report its serial ([GSID])", address);
    if (auto bid = Cmd("GBID")) bootId = std::string(base::text::TrimSpace(*bid));
    if (auto own = num64("GOWN")) ownership = *own;
    if (!usbSerial.empty() && !base::text::EqualFold(usbSerial, panelSerial)) {
      info("warn", base::Sprintf("USB serial %s differs from the panel serial %s; using the panel serial", usbSerial,
                                 panelSerial));
    }
  }

  std::string mode;
  if (auto acc = Cmd("GACC")) mode = kr4::Field(*acc, "mode");

  withState([&](State& s) {
    s.dev.Board = identity.Board;
    s.dev.Firmware = identity.Version;
    s.dev.Product = product;
    s.dev.Caps = kr4::CapsOf(product);
    s.dev.Label = s.dev.Caps.Name;
    s.dev.Accessory = mode;
    s.dev.Protocol = devCaps ? core::ProtocolGen::V2 : core::ProtocolGen::Legacy;
    s.dev.PanelSerial = panelSerial;
    s.dev.BootID = bootId;
    s.dev.DevCaps = devCaps;
    s.dev.Features = Features(conn, s.dev.Caps, devCaps);
    s.st.WiFiActive = mode == "WIFI";
    s.st.Ownership = ownership;
  });
  emitDevice();
  return base::Ok();
}

}  // namespace session
