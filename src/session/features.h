// The feature groups a USB connection offers.
#pragma once

#include <optional>
#include <string>

#include "core/features.h"
#include "kr4/caps.h"
#include "kr4/device_caps.h"

namespace session {

core::Features Features(const std::string& conn, const kr4::Caps& caps, const std::optional<kr4::DeviceCaps>& dev);

}  // namespace session
