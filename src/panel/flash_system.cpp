// The combined install of a loaded package, with the busy label
// "firmware update" held by the caller.
#include "panel/panel.h"

namespace panel {

base::Result<std::optional<core::FlashResult>> Panel::flashSystemOwned(const core::FlashOptions&) {
  // Nothing has been written: the install itself is not part of this build yet.
  return base::Error("the combined firmware install is not available in this build; nothing was written");
}

}  // namespace panel
