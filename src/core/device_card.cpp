/*
 * Writes the home view's device cards, their routes and found Wi-Fi modules as JSON objects for
 * the page, one camelCase key per field in field order; nothing here is read back.
 */
#include "core/device_card.h"

#include "core/net_device.h"

namespace core {

void to_json(base::Json& j, const Route& r) {
  j = base::Json{{"kind", r.Kind}, {"address", r.Address}, {"present", r.Present}, {"note", r.Note}};
}

void to_json(base::Json& j, const DeviceCard& c) {
  // Built as an explicit array so a card with no routes is written as [] and each route goes
  // through the Route overload above.
  base::Json routes = base::Json::array();
  for (const auto& r : c.Routes) routes.push_back(r);
  j = base::Json{{"id", c.ID},
                 {"conn", c.Conn},
                 {"label", c.Label},
                 {"product", c.Product},
                 {"address", c.Address},
                 {"identity", c.Identity},
                 {"panelSerial", c.PanelSerial},
                 {"firmware", c.Firmware},
                 {"name", c.Name},
                 {"routes", std::move(routes)},
                 {"module", c.Module},
                 {"note", c.Note},
                 {"present", c.Present},
                 {"saved", c.Saved},
                 {"open", c.Open},
                 {"openRoute", c.OpenRoute},
                 {"possible", c.Possible},
                 {"wifiToo", c.WiFiToo}};
}

// BootID goes out as a plain number, and V2 and Note let the page show why a module cannot be used
// yet.
void to_json(base::Json& j, const NetDevice& d) {
  j = base::Json{{"host", d.Host},         {"name", d.Name},     {"mac", d.MAC},       {"version", d.Version},
                 {"product", d.Product},   {"firmware", d.Firmware}, {"serial", d.Serial}, {"bootId", d.BootID},
                 {"v2", d.V2},             {"note", d.Note}};
}

}  // namespace core
