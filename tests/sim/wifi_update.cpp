/*
 * Simulates the module's firmware upload endpoint by serving POST "/api/update" on a WifiModule.
 * Each upload is checked for the module's token and a well-formed envelope, recorded, and then
 * matched with the next queued UploadPlan, which decides how the panel's and module's state
 * change. The reply either goes at once, waits on the clock while the module is quiet, or is held
 * on the clock for a day. Any restart the plan asks for is a GoOffline for `down`.
 */
#include "sim/wifi_update.h"

#include "sysbundle/archive.h"
#include "sysbundle/le.h"

namespace sim {

namespace {

HttpReply Refuse(int status, const std::string& why) {
  return HttpReply{status, base::Dump(base::Json{{"ok", false}, {"error", why}})};
}

// The sizes and versions an envelope's manifest states, and the selected
// images' total length; an error text when the envelope does not hold up.
struct Parsed {
  int selection = 0;
  std::string panelVersion;
  std::string moduleVersion;
  std::string error;
};

// Layout is a 16-byte header (magic, manifest size at 4, selection byte at 8, signature size at
// 12), then manifest, signature and the selected images. For example, selection 3 with a 200-byte
// manifest, 64-byte signature, 1000-byte rp-application and 5000-byte application must be exactly
// 6280 bytes.
Parsed ParseEnvelope(std::string_view data, const std::string& format) {
  Parsed p;
  if (data.size() < 16) return Parsed{.error = "envelope too short"};
  const std::string_view magic = data.substr(0, 4);
  const bool signedForm = magic == "K4C2";
  if (!signedForm && magic != "K4C1") return Parsed{.error = "unknown envelope"};
  if (format != (signedForm ? "components-v2" : "components-v1")) return Parsed{.error = "format mismatch"};
  const std::uint32_t manifestSize = sysbundle::le32(data, 4);
  p.selection = static_cast<unsigned char>(data[8]);
  if (p.selection < 1 || p.selection > 3) return Parsed{.error = "bad selection"};
  const std::uint32_t signatureSize = signedForm ? sysbundle::le32(data, 12) : 0;
  // The signed form needs a non-zero signature length; the unsigned form always has zero.
  if (signedForm == (signatureSize == 0)) return Parsed{.error = "bad signature length"};
  std::size_t at = 16;
  if (data.size() < at + manifestSize + signatureSize) return Parsed{.error = "envelope too short"};
  auto bundle = sysbundle::manifest(data.substr(at, manifestSize));
  if (!bundle) return Parsed{.error = bundle.error().text()};
  at += manifestSize + signatureSize;
  auto sizeOf = [&](std::string_view role) -> std::size_t {
    for (const auto& im : bundle->Images) {
      if (im.Role == role) return im.Size;
    }
    // A role missing from the manifest counts as zero bytes, so the length check then expects no
    // bytes for that image.
    return 0;
  };
  if (p.selection & 1) at += sizeOf("rp-application");
  if (p.selection & 2) at += sizeOf("application");
  if (at != data.size()) return Parsed{.error = "envelope length does not match its manifest"};
  p.panelVersion = bundle->RPVersion;
  p.moduleVersion = bundle->Version;
  return p;
}

}  // namespace

ModuleUpload::ModuleUpload(WifiModule& module, base::Clock& clock) : module_(module), clock_(clock) {
  module_.Route("POST", "/api/update",
                [this](const HttpRequest& req, Model& panel, ModuleState& m) { return post(req, panel, m); });
}

// Stopping the module first means no request can reach post() through the route once this object
// is gone.
ModuleUpload::~ModuleUpload() { module_.Stop(); }

void ModuleUpload::Plan(UploadPlan plan) {
  std::lock_guard lock(mu_);
  plans_.push_back(std::move(plan));
}

std::vector<SimUpload> ModuleUpload::Uploads() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

int ModuleUpload::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

// Under the module's mutex.
HttpReply ModuleUpload::post(const HttpRequest& req, Model& panel, ModuleState& module) {
  // This lock guards only plans_, uploads_ and refused_. It is taken inside the module's mutex and
  // released before the panel and module state are changed.
  std::unique_lock lock(mu_);
  if (req.header("X-KR4-Token") != module.token) {
    ++refused_;
    return Refuse(403, "invalid token");
  }
  const std::string format = req.header("X-KR4-Format");
  Parsed parsed = ParseEnvelope(req.body, format);
  if (!parsed.error.empty()) {
    ++refused_;
    return Refuse(400, parsed.error);
  }
  uploads_.push_back(SimUpload{format, req.header("X-KR4-Reinstall"), req.has("X-KR4-Reinstall"), parsed.selection,
                               req.body.size(), parsed.panelVersion, parsed.moduleVersion});
  UploadPlan plan;
  // With no plan queued, a default UploadPlan applies.
  if (!plans_.empty()) {
    plan = std::move(plans_.front());
    plans_.pop_front();
  }
  lock.unlock();

  if ((parsed.selection & 1) && plan.installPanel) {
    panel.version = plan.panelVersion.empty() ? parsed.panelVersion : plan.panelVersion;
    // An absent panel boot id counts as 700, so a restart makes it 701. The reset on the next line
    // wins over this increment.
    if (plan.restart) module.panelBootId = module.panelBootId.value_or(700) + 1;
    if (!plan.panelBootId) module.panelBootId.reset();
  }
  if ((parsed.selection & 2) && plan.installModule) {
    module.version = plan.moduleVersion.empty() ? parsed.moduleVersion : plan.moduleVersion;
    if (plan.restart) {
      ++module.bootId;
      // For example, boot id 11 becomes 12 and the token becomes "t-12", so later uploads with the
      // old token get 403.
      module.token = "t-" + std::to_string(module.bootId);
    }
    sim::ModuleUpdate& update = panel.mailbox.module.update;
    if (plan.flipSlot) update.slot = update.slot == "ota_0" ? "ota_1" : "ota_0";
    update.bootResult = plan.bootResult;
  }
  if (plan.stateBootId) panel.mailbox.module.bootIdJson = plan.stateBootId;
  if (!plan.otherSerial.empty()) panel.serial = plan.otherSerial;
  if (!plan.otherModule.empty()) module.identity = plan.otherModule;
  if (!plan.panelBack) module.showSerial = false;
  module.pending = false;

  // Held on the clock far past any limit of the program, so that a test's
  // clock pump keeps the time moving.
  if (!plan.answer) return HttpReply{.clock = &clock_, .wait = std::chrono::hours(24)};
  // Only a positive `down` takes the module offline; `down` is copied because the plan is local.
  auto restart = [&m = module_, &clock = clock_, down = plan.down] {
    if (down.count() > 0) m.GoOffline(clock, down);
  };
  const base::Json words{{"kr4_result", plan.kr4Result}, {"esp_result", plan.espResult}};
  HttpReply reply{200, base::Dump(base::Json{{"ok", true}, {"update", words}})};
  if (plan.receiving.count() > 0) {
    // State reads wait while quiet is set. onAnswer clears it under the module's mutex when the
    // clock wait ends, then runs the restart.
    module.quiet = true;
    reply.clock = &clock_;
    reply.wait = plan.receiving;
    reply.onAnswer = [&module, restart] {
      module.quiet = false;
      restart();
    };
    return reply;
  }
  restart();
  return reply;
}

}  // namespace sim
