// Errors of the USB session recognised by identity.
#pragma once

#include "base/error.h"

namespace session {

// A command asked of a session that is closed or closing.
inline const base::Error ErrNotConnected{"not connected"};

// Stop overtook a cover or light-on request, the request came right after a
// Stop, or a newer request superseded a light-on.
inline const base::Error ErrCancelled{"cancelled"};

// The light was asked for while the cover is not closed.
inline const base::Error ErrCoverOpen{"the cover is open — close it before turning on the flat light"};

// What the Wi-Fi module did with a request handed to it through the panel's
// mailbox cannot be known: returned alone when the mailbox says so, and
// wrapped with a detail in parentheses for every other failure after the
// hand-over. Nothing is sent again after it.
inline const base::Error ErrMailboxUnknown{"the Wi-Fi module's answer is unknown — check its state before trying again"};

// What became of a module image's blocks in the panel cannot be known: every
// failure of a bulk transfer after the panel bound its session wraps this,
// with a detail in parentheses. Nothing is sent again after it.
inline const base::Error ErrBulkUnknown{"the transfer state is unknown — the update was stopped without resending"};

}  // namespace session
