// The update-server calls of the host backend: each derives a fresh
// catalogue client from the shell's for the source and one component.
#include "real/real.h"

namespace real {

base::Result<std::optional<online::Artifact>> Real::CheckAppUpdate(const online::Context& ctx,
                                                                    const online::Source& source) {
  return opts_.updates.For(source, "control-panel").Desktop(ctx, "linux", "amd64");
}

base::Result<online::Manifest> Real::CheckUpdates(const online::Context& ctx, const online::Source& source) {
  return opts_.updates.For(source, "firmware").Check(ctx);
}

base::Result<std::string> Real::Download(const online::Context& ctx, const online::Source& source,
                                         const std::string& location, const online::Progress& progress) {
  return opts_.updates.For(source, "firmware").Download(ctx, location, online::kFirmwareLimit, progress);
}

}  // namespace real
