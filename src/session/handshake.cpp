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


base::Status Session::identify() {
  std::string address, usbSerial, conn;
  {
    std::lock_guard lock(mu_);
    address = dev_.Address;
    usbSerial = dev_.Serial;
    conn = dev_.Conn;
  }

  auto frm = Cmd("GFRM");
  if (!frm) return base::Errorf("no KR4 answers on %s: %v", address, frm.error());
  auto identity = kr4::ParseIdentity(*frm);
  if (!identity.Ok) return base::Errorf("the device on %s is not a Orvenic KR4 (%q)", address, *frm);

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
      info("warn", base::Sprintf("[GCAP] returned %q — treating the panel as legacy firmware", *cap));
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
    if (auto own = num("GOWN")) ownership = *own;
    if (!usbSerial.empty() && !base::text::EqualFold(usbSerial, panelSerial)) {
      info("warn", base::Sprintf("USB serial %s differs from the panel serial %s; using the panel serial", usbSerial,
                                 panelSerial));
    }
  }

  std::string mode;
  if (auto acc = Cmd("GACC")) mode = kr4::Field(*acc, "mode");

  {
    std::lock_guard lock(mu_);
    dev_.Board = identity.Board;
    dev_.Firmware = identity.Version;
    dev_.Product = product;
    dev_.Caps = kr4::CapsOf(product);
    dev_.Label = dev_.Caps.Name;
    dev_.Accessory = mode;
    dev_.Protocol = devCaps ? "v2" : "legacy";
    dev_.PanelSerial = panelSerial;
    dev_.BootID = bootId;
    dev_.DevCaps = devCaps;
    dev_.Features = Features(conn, dev_.Caps, devCaps);
    st_.WiFiActive = mode == "WIFI";
    st_.Ownership = ownership;
  }
  emit_->Device(Device());
  return base::Ok();
}

}  // namespace session
