/*
 * Writes serial ports, boot drives and the switches of a simulated backend as JSON objects for the
 * page.
 */
#include "core/port_info.h"

namespace core {

void to_json(base::Json& j, const PortInfo& p) {
  j = base::Json{{"name", p.Name}, {"conn", p.Conn},   {"kr4", p.KR4},         {"possible", p.Possible},
                 {"vid", p.VID},   {"pid", p.PID},     {"product", p.Product}, {"serial", p.Serial}};
}

void to_json(base::Json& j, const SimControl& c) {
  j = base::Json{{"key", c.Key}, {"label", c.Label}, {"on", c.On}};
}

}  // namespace core
