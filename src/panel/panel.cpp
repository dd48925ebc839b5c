/*
 * Builds the panel controller and ends it. New wires the registry, the connection controller and
 * the network searcher onto one shared mutex, and gives the controller a pointer to itself that
 * shares the panel's ownership. It then loads the update source and the remembered devices before
 * it starts the search. Close and the destructor stop the search first.
 */
#include "panel/panel.h"

namespace panel {

std::shared_ptr<Panel> New(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir,
                           std::string ua, base::Clock& clock) {
  std::shared_ptr<Panel> p(new Panel(std::move(be), std::move(ev), std::move(dataDir), std::move(ua), clock));
  // Relays hold the controller weakly, through the panel that owns it.
  p->ctl_.setSelf(std::shared_ptr<Controller>(p, &p->ctl_));
  p->loadUpdateSource();
  p->reg_.load();
  p->search_.start();
  return p;
}

// Members are built in declaration order, so reg_ and ctl_ copy be and dataDir before they are
// moved into be_ and dataDir_.
Panel::Panel(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir, std::string ua,
             base::Clock& clock)
    : reg_(mu_, be, ev, dataDir),
      ctl_(mu_, reg_, be, std::move(ev), ua, clock),
      search_(mu_, reg_, be, clock),
      dataDir_(std::move(dataDir)),
      ua_(std::move(ua)),
      be_(std::move(be)),
      clock_(clock) {}

Panel::~Panel() { search_.close(); }

// Stops the search first, so it cannot act on a controller that is closing.
void Panel::Close() {
  search_.close();
  ctl_.Close();
}

}  // namespace panel
