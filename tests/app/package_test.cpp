// Opening firmware packages from the command line, a second start and the
// page's open dialog, through the real controller and generated packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/harness.h"
#include "base/digest.h"
#include "support/package/package_gen.h"
#include "support/result_text.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using testing_support::Harness;
using testing_support::Notices;
using testing_support::WriteFile;

// The command line carries four files: a current system package, a bare zip, a package made for
// the Wi-Fi module, and one whose key id is not trusted. Only the first reaches the page, and each
// of the others gets a notice telling the user what to use instead.
TEST(PackageOpenTest, CommandLinePackagesReachThePageOrSayWhatToDo) {
  Harness h;
  std::string dir = h.tmp.path() + "/args";
  pkggen::Package module("vjk-kr4-wifi");
  pkggen::Package stranger;
  stranger.kid = "trailing-text";
  const std::string good = pkggen::Package().bytes();
  WriteFile(dir + "/KR4-System-2.1.0.vjk", good);
  WriteFile(dir + "/old.vjk", pkggen::Zip("firmware.bin", "x"));
  WriteFile(dir + "/wifi.vjk", module.bytes());
  WriteFile(dir + "/stranger.vjk", stranger.bytes());
  for (const char* f : {"KR4-System-2.1.0.vjk", "old.vjk", "wifi.vjk", "stranger.vjk"}) {
    h.opts.args.push_back(dir + "/" + f);
  }
  h.Start();

  auto packages = h.ctx.Payloads("package");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0]["name"], "KR4-System-2.1.0.vjk");
  // The page gets the SHA-256 of the package's raw bytes, computed here from the same bytes that
  // were written to disk.
  EXPECT_EQ(packages[0]["sha256"], base::Sha256Hex(good));
  EXPECT_EQ(packages[0]["system"], true);
  EXPECT_EQ(packages[0]["espVersion"], "1.4.0");
  EXPECT_THAT(
      Notices(h),
      ElementsAre("Could not open old.vjk: this is an older unsigned firmware package, which is no longer accepted. Use "
                  "a signed KR4 system package (.vjk) from orvenic.example",
                  "Could not open wifi.vjk: this is a Wi-Fi module-only package. The Control Panel installs the "
                  "combined KR4 system package (panel and Wi-Fi module firmware, KR4-System-\u2026.vjk)",
                  "Could not open stranger.vjk: Manifest signature is invalid or its key is not trusted"));
  // The refusals kept the package that loaded.
  auto view = h.app->Package();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Name, "KR4-System-2.1.0.vjk");
}

TEST(PackageOpenTest, ASecondStartHandsOverItsPackage) {
  Harness h;
  App& a = h.Start();
  WriteFile(h.tmp.path() + "/dl/fw.vjk", pkggen::Package().bytes());
  wl::SecondStart data;
  data.WorkingDirectory = h.tmp.path() + "/dl";
  data.Args = {"fw.vjk"};
  // The handed-over argument is relative, so it is resolved against the given working directory.
  // It reaches the page as a package event, and the window is raised once.
  a.secondInstance(h.ctx, data);
  auto packages = h.ctx.Payloads("package");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0]["name"], "fw.vjk");
  EXPECT_EQ(h.ctx.Presents(), 1);
}

TEST(PackageOpenTest, TheOpenDialog) {
  Harness h;
  App& a = h.Start();
  EXPECT_EQ(a.Package(), std::nullopt);

  // An empty dialog answer means cancel: the call succeeds with no package. The dialog request is
  // a title, a filter label and a pattern joined by bars.
  h.ctx.AnswerDialog(std::string());
  auto cancelled = a.ChoosePackage();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);
  EXPECT_THAT(h.ctx.OpenAsked(), ElementsAre("Choose an KR4 firmware package|VJK firmware (*.vjk)|*.vjk"));

  std::string path = h.tmp.path() + "/picked.vjk";
  WriteFile(path, pkggen::Package().bytes());
  h.ctx.AnswerDialog(path);
  auto chosen = a.ChoosePackage();
  ASSERT_TRUE(chosen) << chosen.error().text();
  ASSERT_TRUE(*chosen);
  EXPECT_EQ((*chosen)->Name, "picked.vjk");
  EXPECT_EQ(a.Package(), **chosen);

  std::string big = h.tmp.path() + "/big.vjk";
  // One byte over kLargestPackage is refused on size alone, and the error uses the base name.
  WriteFile(big, std::string(kLargestPackage + 1, '\0'));
  h.ctx.AnswerDialog(big);
  auto tooBig = a.ChoosePackage();
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().text(), "big.vjk is too large");

  h.ctx.AnswerDialog(base::Error("the dialog failed"));
  EXPECT_EQ(testing_support::ErrorText(a.ChoosePackage()), "the dialog failed");
  // Neither the size refusal nor the failed dialog replaces the package chosen earlier.
  EXPECT_EQ(a.Package()->Name, "picked.vjk");

  // The page reaches both operations by name.
  auto ops = a.Operations();
  // The Package operation answers the current package's view as JSON, which includes its name.
  wl::CallResult r = ops.at("Package").handler(base::Json::array());
  EXPECT_EQ(r.value["name"], "picked.vjk");
}

}  // namespace
}  // namespace app
