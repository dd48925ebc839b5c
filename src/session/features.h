// The feature groups a USB connection offers.
#pragma once

#include <optional>
#include <string>

#include "core/device_info.h"
#include "core/features.h"
#include "kr4/caps.h"
#include "kr4/device_caps.h"

namespace session {

core::Features Features(core::ConnKind conn, const kr4::Caps& caps, const std::optional<kr4::DeviceCaps>& dev);

}  // namespace session
