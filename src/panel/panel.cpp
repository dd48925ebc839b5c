#include "panel/panel.h"

namespace panel {

std::shared_ptr<Panel> New(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir,
                           std::string ua) {
  std::shared_ptr<Panel> p(new Panel(std::move(be), std::move(ev), std::move(dataDir), std::move(ua)));
  // Relays hold the controller weakly, through the panel that owns it.
  p->ctl_.setSelf(std::shared_ptr<Controller>(p, &p->ctl_));
  p->reg_.load();
  return p;
}

Panel::Panel(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir, std::string ua)
    : reg_(mu_, be, ev, std::move(dataDir)), ctl_(mu_, reg_, std::move(be), std::move(ev), std::move(ua)) {}

Panel::~Panel() = default;

}  // namespace panel
