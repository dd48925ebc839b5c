// The Wi-Fi module's firmware install through the panel's bridge: the
// update session on the module, the envelope through the panel's bulk
// channel, the validation, the commit, the wait for the module's return and
// the proofs that the new firmware runs.
#include "panel/module_install.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "kr4/field.h"
#include "module/caller.h"
#include "module/settings.h"
#include "panel/json_members.h"
#include "panel/panel.h"

namespace panel {

namespace {

constexpr auto kStateLimit = std::chrono::seconds(20);
constexpr auto kBeginLimit = std::chrono::seconds(20);
constexpr auto kAbortLimit = std::chrono::seconds(10);
constexpr auto kFinishLimit = std::chrono::seconds(20);
constexpr auto kStatusLimit = std::chrono::seconds(20);
constexpr auto kCommitLimit = std::chrono::seconds(20);
constexpr auto kValidationLimit = std::chrono::seconds(90);
constexpr auto kValidationEvery = std::chrono::milliseconds(300);
constexpr auto kReturnLimit = std::chrono::seconds(120);
constexpr auto kModuleReturnEvery = std::chrono::seconds(1);

constexpr std::uint8_t kModuleApplication = 2;
const char* const kRunning = "Installed version running";

std::string OrUnknown(const std::string& s) { return s.empty() ? "unknown" : s; }

// What a state answer says about the module, as the proofs compare it.
struct ModuleFacts {
  std::string identity, boot, version, slot, bootResult;

  static ModuleFacts Of(const base::Json& state) {
    const base::Json update = objectMember(state, "update");
    return ModuleFacts{textMember(state, "identity"), bootOf(state), textMember(state, "version"), textMember(update, "slot"),
                       textMember(update, "boot_result")};
  }
};

// The first proof after the restart that fails, as the result; none when
// the module that answered is the one updated, restarted and runs
// `version` (from a changed slot when it ran that version already).
std::optional<std::string> RestartProof(const ModuleFacts& kept, const ModuleFacts& now, const std::string& version) {
  if (kept.identity.empty() || !base::text::EqualFold(kept.identity, now.identity)) {
    return "Unknown: a different Wi-Fi module (or none) answered after the update";
  }
  if (kept.boot.empty() || now.boot.empty()) {
    return "Unknown: a module restart cannot be proven (boot id before " + OrUnknown(kept.boot) + ", after " +
           OrUnknown(now.boot) + ")";
  }
  if (now.boot == kept.boot) {
    return "Unknown: the Wi-Fi module did not restart (a new accessory session alone is not a restart)";
  }
  if (now.version != version) return base::Sprintf("Not installed: the module runs %s", now.version);
  if (kept.version == version && (kept.slot.empty() || now.slot.empty() || now.slot == kept.slot)) {
    return "Unknown: the reinstall cannot be confirmed (firmware slot before " + OrUnknown(kept.slot) + ", after " +
           OrUnknown(now.slot) + ")";
  }
  return std::nullopt;
}

std::string BootResultProof(const ModuleFacts& now) {
  if (now.bootResult == kRunning) return "";
  return "Unknown: " + (now.bootResult.empty() ? std::string("the module reported no boot result") : now.bootResult);
}

std::string Seconds(base::Clock::Duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", std::chrono::duration<double>(d).count());
  return buf;
}

}  // namespace

base::Result<ComponentEnvelope> componentEnvelope(const base::Json& update, const sysbundle::Bundle& bundle,
                                                  std::uint8_t selection) {
  if (!update.is_object()) return base::Error("the Wi-Fi module did not report its update capabilities");
  if (flagMember(update, "signed_component_stream")) {
    auto env = bundle.EnvelopeV2(selection);
    if (!env) return env.error();
    return ComponentEnvelope{std::move(*env), "components-v2"};
  }
  if (flagMember(update, "signed_updates_required")) {
    return base::Error("the Wi-Fi module requires signed updates but offers no signed transport");
  }
  if (flagMember(update, "component_stream")) {
    auto env = bundle.Envelope(selection);
    if (!env) return env.error();
    return ComponentEnvelope{std::move(*env), "components-v1"};
  }
  return base::Error("this Wi-Fi module firmware does not accept component updates");
}

std::string bootOf(const base::Json& state) {
  if (!state.is_object()) return "";
  auto it = state.find("boot_id");
  if (it == state.end() || !it->is_number()) return "";
  auto n = module::WholeNumber(*it);
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return "";
  return std::to_string(*n);
}

std::string accessorySession(session::Session& sess) {
  auto reply = sess.Cmd("GACC");
  if (!reply || kr4::Field(*reply, "mode") != "WIFI") return "";
  return kr4::Field(*reply, "session");
}

std::string Panel::moduleUSB(const std::shared_ptr<session::Session>& sess, const flashContext& ctx, bool reinstall) {
  Events& ev = ctl_.events();
  auto event = [&ev](const char* state, int percent, const std::string& message) {
    ev.Flash(core::FlashEvent{"module", state, percent, message});
  };
  auto fail = [&event](std::string text) {
    event("fail", -1, text);
    return text;
  };
  auto errorText = [](const module::Reply& r) { return r.error.error().text(); };

  // 1. The connection the install belongs to.
  const Controller::Current conn = current();

  // 2. The panel must forward module images.
  const core::DeviceInfo panelInfo = sess->Device();
  if (!panelInfo.DevCaps || !panelInfo.DevCaps->UsbBulkV2()) {
    return fail("Not installed: this panel firmware cannot forward module updates");
  }
  if (!ctx.package || !ctx.package->Sys) return fail("Not installed: the package carries no Wi-Fi module firmware");
  const sysbundle::Bundle& bundle = *ctx.package->Sys;
  const std::string& version = bundle.Version;
  module::Mailbox mb(
      [sess](const std::string& request, std::chrono::nanoseconds timeout) { return sess->Mailbox(request, timeout); });
  const base::Json sections{{"sections", base::Json::array({"."})}};

  // 3-5. What the module runs and whether it takes a component stream.
  const module::Reply before = mb.ModuleCall("state.read", sections, kStateLimit);
  if (!before.ok()) return fail("Unknown: the Wi-Fi module did not answer (" + errorText(before) + ")");
  const ModuleFacts kept = ModuleFacts::Of(before.answer);
  const base::Json update = objectMember(before.answer, "update");
  if (!flagMember(update, "bulk_supported") || !flagMember(update, "component_stream")) {
    return fail("Not installed: this module firmware does not accept USB component updates");
  }

  // 6. The envelope it accepts.
  auto envelope = componentEnvelope(update, bundle, kModuleApplication);
  if (!envelope) return fail("Not installed: " + envelope.error().text());

  // 7-9. The update session.
  const std::string accessoryBefore = accessorySession(*sess);
  event("active", 0, "Starting the module update session…");
  const base::Json beginArgs{{"size", envelope->bytes.size()},
                             {"format", envelope->format},
                             {"transport", "usb-bulk-v2"},
                             {"baud", 921600},
                             {"reinstall_esp", reinstall}};
  const module::Reply begun = mb.ModuleCall("update.begin", beginArgs, kBeginLimit);
  if (!begun.ok()) return fail("Not installed: " + errorText(begun));
  std::uint32_t number = 0;
  if (auto it = begun.answer.is_object() ? begun.answer.find("session") : begun.answer.end();
      it != begun.answer.end() && it->is_number()) {
    const double n = it->get<double>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) number = static_cast<std::uint32_t>(n);
  }
  const base::Json numbered{{"session", number}};
  const auto started = clock_.Now();

  // 10. The envelope through the panel's bulk channel.
  auto progress = [&event](int done, int total) {
    const int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 0;
    event("active", percent, base::Sprintf("Receiving: %d of %d KiB", done / 1024, total / 1024));
  };
  if (auto sent = sess->BulkSend(number, envelope->bytes, progress); !sent) {
    // The module drops the half-received image; whether it heard this
    // changes nothing about the result.
    (void)mb.ModuleCall("update.abort", numbered, kAbortLimit);
    return fail("Not installed: " + sent.error().text());
  }

  // 11-12. The transfer is complete.
  ctl_.info("info", "Module image transferred in " + Seconds(clock_.Now() - started) + " s");
  const module::Reply finished = mb.ModuleCall("update.finish", numbered, kFinishLimit);
  if (!finished.ok()) return fail("Not installed: " + errorText(finished));

  // 13. Validation.
  event("active", -1, "Verifying…");
  const auto validationEnd = clock_.Now() + kValidationLimit;
  std::optional<std::string> ownEnd;  // the module's own result when it ended the update itself
  for (;;) {
    const module::Reply status = mb.ModuleCall("update.status", base::Json(), kStatusLimit);
    if (!status.ok()) return fail("Unknown: " + errorText(status));
    const std::string phase = textMember(status.answer, "phase");
    if (phase == "Validated; awaiting commit") break;
    if (const std::string error = textMember(status.answer, "error"); !error.empty()) {
      return fail("Not installed: " + error);
    }
    if (flagMember(status.answer, "active")) {
      if (clock_.Now() >= validationEnd) return fail("Unknown: validation did not finish");
      clock_.Sleep(kValidationEvery);
      continue;
    }
    const std::string own = textMember(status.answer, "esp_result");
    ownEnd = own.empty() ? phase : own;
    break;
  }

  // 14. The commit, unless the module already ended the update; its word
  // alone is no proof, so the restart and version are checked either way.
  if (!ownEnd) {
    const module::Reply committed =
        mb.ModuleCall("update.commit", base::Json{{"session", number}, {"confirm", true}}, kCommitLimit);
    if (!committed.ok()) return fail("Unknown: " + errorText(committed));
  }
  // What the proofs cannot show after the module's own end is reported
  // with its word; a proven old version stays "Not installed".
  auto unproven = [&](std::string text) {
    if (ownEnd && !text.starts_with("Not installed")) {
      text = "Unknown: the Wi-Fi module ended the update on its own (" + *ownEnd + ")";
    }
    return fail(std::move(text));
  };

  // 15. The module's return behind the panel.
  event("active", -1, "Restarting the Wi-Fi module…");
  const auto returnEnd = clock_.Now() + kReturnLimit;
  for (;;) {
    const std::string now = accessorySession(*sess);
    if (!now.empty() && now != accessoryBefore) break;
    if (clock_.Now() >= returnEnd) return unproven("Unknown: the Wi-Fi module did not reconnect to the panel");
    clock_.Sleep(kModuleReturnEvery);
  }

  // 16. The proofs from the module's own state.
  event("active", -1, "Checking version…");
  const module::Reply after = mb.ModuleCall("state.read", sections, kStateLimit);
  if (!after.ok()) return unproven("Unknown: " + errorText(after));
  const ModuleFacts now = ModuleFacts::Of(after.answer);
  if (auto failed = RestartProof(kept, now, version)) return unproven(std::move(*failed));
  moduleSeen(after.answer, sess, conn.dev, conn.cardID);
  if (std::string failed = BootResultProof(now); !failed.empty()) return unproven(std::move(failed));

  // 17.
  event("ok", -1, "Wi-Fi module " + now.version + " is running");
  return "Installed and verified";
}

}  // namespace panel
