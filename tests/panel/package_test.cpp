// The controller's loaded package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "panel/support.h"
#include "support/package/package_gen.h"

namespace {

using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// The data folder is empty, and no device is attached to the panel.
struct PackageFixture {
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua");
};

// Only the release field differs between the generated packages.
std::string Generated(const std::string& release) {
  pkggen::Package g;
  g.release = release;
  return g.bytes();
}

TEST(LoadPackageTest, LoadsReplacesAndKeepsThePackageAHolderHas) {
  PackageFixture f;
  EXPECT_EQ(f.p->Package(), std::nullopt);
  EXPECT_EQ(f.p->LoadedPackage(), nullptr);
  auto v = f.p->LoadPackage("first.vjk", Generated("first"));
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->Name, "first.vjk");
  EXPECT_EQ(v->Release, "first");
  EXPECT_EQ(f.p->Package(), *v);
  EXPECT_THAT(f.events->LogTexts(),
              testing::Contains("info Package first.vjk loaded: KR4 firmware 2.1.0 (vjk-kr4-system)"));

  // held is taken before the second load and checked after it.
  auto held = f.p->LoadedPackage();
  ASSERT_TRUE(f.p->LoadPackage("second.vjk", Generated("second")));
  EXPECT_EQ(f.p->Package()->Release, "second");
  // What a plan or install holds stays whole after the swap.
  EXPECT_EQ(held->Release, "first");
  EXPECT_EQ(held->App, pkggen::Package().img.rpApp);

  // A refused file keeps the loaded package.
  auto bad = f.p->LoadPackage("bad.vjk", "nonsense");
  ASSERT_FALSE(bad);
  // The panel answers nonsense bytes with this error text, and the earlier package stays in place.
  EXPECT_EQ(bad.error().text(), "not a VJK firmware package (neither a USTAR .vjk nor a legacy ZIP .vjk)");
  EXPECT_EQ(f.p->Package()->Name, "second.vjk");
}

TEST(LoadPackageTest, OnlyTheInstallLabelsKeepThePackage) {
  // Each busy label gets a fresh fixture. Only FirmwareUpdate, RecoveryInstall and ModuleRecovery
  // refuse the load and keep old.vjk; every other label lets new.vjk replace it.
  for (core::BusyLabel label : testing_support::kAllBusyLabels) {
    const std::string text(core::BusyText(label));
    PackageFixture f;
    ASSERT_TRUE(f.p->LoadPackage("old.vjk", Generated("old")));
    PanelTestAccess::setBusy(*f.p, label);
    auto v = f.p->LoadPackage("new.vjk", Generated("new"));
    bool install = label == core::BusyLabel::FirmwareUpdate || label == core::BusyLabel::RecoveryInstall ||
                   label == core::BusyLabel::ModuleRecovery;
    if (install) {
      ASSERT_FALSE(v) << text;
      // The refusal text is built from BusyText of the same label.
      EXPECT_EQ(v.error().text(), "wait \u2014 " + text + " in progress; the package cannot change now");
      EXPECT_EQ(f.p->Package()->Name, "old.vjk");
    } else {
      EXPECT_TRUE(v) << text;
      EXPECT_EQ(f.p->Package()->Name, "new.vjk") << text;
    }
  }
}

TEST(LoadPackageTest, LoadsFromManyThreadsAtOnce) {
  PackageFixture f;
  const std::string bytes = Generated("same");
  std::vector<std::thread> threads;
  // Four threads load the same bytes under different names and read the package at once; each load
  // must succeed, but which name ends up loaded is not checked.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto v = f.p->LoadPackage("p" + std::to_string(i) + ".vjk", bytes);
      EXPECT_TRUE(v);
      auto held = f.p->LoadedPackage();
      EXPECT_EQ(held->Release, "same");
    });
  }
  // Every thread is joined before the final check, so all the loads have finished.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(f.p->Package().has_value());
}

}  // namespace
