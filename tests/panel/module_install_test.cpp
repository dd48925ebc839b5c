// The Wi-Fi module's install through the panel's bridge: the envelope the
// module is offered, the boot id rule, the accessory session, and the whole
// install on the simulated panel with its module behind the mailbox.
#include <gtest/gtest.h>

#include "panel/module_install.h"
#include "support/package/package_gen.h"
#include "sysbundle/bundle.h"

namespace {

sysbundle::Bundle GeneratedBundle() {
  pkggen::Package pkg;
  auto parsed = sysbundle::Parse(std::make_shared<const std::string>(pkg.bytes()));
  EXPECT_TRUE(parsed) << parsed.error().text();
  return parsed ? *parsed : sysbundle::Bundle{};
}

TEST(ModuleInstallHelpers, BootIdIsAWholeUnsigned32BitNumber) {
  struct Case {
    const char* json;
    const char* boot;
  };
  const Case cases[] = {
      {R"({"boot_id": 12})", "12"},         {R"({"boot_id": 0})", "0"},
      {R"({"boot_id": 4294967295})", "4294967295"},
      {R"({"boot_id": 12.0})", "12"},       {R"({"boot_id": 3.5})", ""},
      {R"({"boot_id": -1})", ""},           {R"({"boot_id": 4294967296})", ""},
      {R"({"boot_id": "12"})", ""},         {R"({"boot_id": null})", ""},
      {R"({})", ""},                        {R"([12])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(panel::bootOf(base::Json::parse(c.json)), c.boot) << c.json;
}

TEST(ModuleInstallHelpers, EnvelopeFollowsWhatTheModuleOffers) {
  const sysbundle::Bundle bundle = GeneratedBundle();
  struct Case {
    const char* update;
    const char* format;  // "" for a refusal
    const char* error;
  };
  const Case cases[] = {
      {R"({"signed_component_stream": true, "component_stream": true})", "components-v2", ""},
      {R"({"signed_component_stream": true, "signed_updates_required": true})", "components-v2", ""},
      {R"({"component_stream": true})", "components-v1", ""},
      {R"({"component_stream": true, "signed_component_stream": "yes"})", "components-v1", ""},
      {R"({"component_stream": true, "signed_updates_required": true})", "",
       "the Wi-Fi module requires signed updates but offers no signed transport"},
      {R"({"component_stream": 1})", "", "this Wi-Fi module firmware does not accept component updates"},
      {R"(null)", "", "the Wi-Fi module did not report its update capabilities"},
      {R"("update")", "", "the Wi-Fi module did not report its update capabilities"},
  };
  for (const auto& c : cases) {
    auto env = panel::componentEnvelope(base::Json::parse(c.update), bundle, 2);
    if (*c.format == 0) {
      ASSERT_FALSE(env) << c.update;
      EXPECT_EQ(env.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(env) << c.update << ": " << env.error().text();
    EXPECT_EQ(env->format, c.format);
    const bool v2 = std::string(c.format) == "components-v2";
    EXPECT_EQ(env->bytes, *(v2 ? bundle.EnvelopeV2(2) : bundle.Envelope(2)));
  }
}

TEST(ModuleInstallHelpers, EnvelopeBuilderErrorsPassUnchanged) {
  sysbundle::Bundle bundle = GeneratedBundle();
  bundle.Signature = {};
  auto env = panel::componentEnvelope(base::Json{{"signed_component_stream", true}}, bundle, 2);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().text(), bundle.EnvelopeV2(2).error().text());
}

}  // namespace
