// The window layer driven for real: the demo program under a private X
// server and session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gui_harness.h"
#include "support/x_windows.h"

namespace wltest {
namespace {

using testing_support::XWindows;

// The X window is found by this title, so it must match the demo's window title exactly.
constexpr const char* kTitle = "Window Layer · Demo";
// What the demo's "text" event carries after invalid UTF-8 is replaced.
constexpr const char* kReplacedText = "caf\xc3\xa9 \xef\xbf\xbd </script> \xe2\x80\xa8 \"q\" \\";

// A desktop that failed to start skips the test when Xvfb is not installed and fails it otherwise;
// both GTEST_SKIP and FAIL return from the test body that uses the macro.
#define REQUIRE_DESKTOP(d)                                                 \
  if (!(d).ok()) {                                                         \
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP(); \
    FAIL() << "could not start the private X server and session bus";      \
  }

// True for a line whose value object has the given key; Has wraps this as a match predicate for
// Expect.
bool Kind(const base::Json& j, const char* key) { return j.contains("value") && j["value"].contains(key); }
auto Has(const char* key) {
  return [key](const base::Json& j) { return Kind(j, key); };
}

// ---- The page and the bridge ----

TEST(WindowLayer, PageFromTheBundleCallsItsOperationsAndHearsEarlyEvents) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto demo = desktop.StartDemo();
  base::Json startup = demo->Expect("startup");
  ASSERT_FALSE(startup.is_null()) << demo->Log();
  // The demo reports for each hook whether it ran on the GTK thread; the start hook must not.
  EXPECT_EQ(startup["gtkThread"], false);

  base::Json report = demo->Expect("report", Has("checks"));
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["gtkThread"], false);  // calls run on threads of their own
  const base::Json& r = report["value"]["checks"];
  EXPECT_EQ(r["href"], "kr4://app/index.html");
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["ops"], base::Json::parse(R"(["Echo","Fail","Report","Slow","Throw"])"));
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["replaced"], false);
  // The echoed value must come back with its multi-byte characters and the closing script tag
  // intact after passing through the page in both directions.
  EXPECT_EQ(r["echo"], base::Json::parse(R"({"s":"h\u00e9llo \u2028 </script> \ud83d\ude00","n":[1,2.5,null,true]})"));
  EXPECT_EQ(r["echoArgs"], base::Json::parse(R"([1,"two",[3]])"));
  EXPECT_EQ(r["fail"], "it broke: \xc3\xbc");
  EXPECT_EQ(r["thrown"], "thrown away");
  EXPECT_EQ(r["unknown"], "unknown operation \"NoSuchOp\"");
  EXPECT_EQ(r["order"], base::Json::parse(R"(["fast","slow"])"));  // the quick call did not wait for the slow one
  EXPECT_EQ(r["eval"], "blocked");                                 // the page's Content-Security-Policy holds
  EXPECT_EQ(r["missing"], "error");
  EXPECT_EQ(r["image"], "loaded");
  EXPECT_EQ(r["popup"], "refused");

  // The start hook emitted these before the page existed.
  std::vector<base::Json> events;
  // Three early events and one text event are expected.
  for (int i = 0; i < 4; ++i) {
    base::Json e = demo->Expect("report", Has("event"));
    ASSERT_FALSE(e.is_null());
    events.push_back(e["value"]);
  }
  // They may be reported in any order, so they are sorted by seq before checking.
  std::sort(events.begin(), events.end(), [](auto& a, auto& b) { return a["seq"] < b["seq"]; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["event"], "early");
    EXPECT_EQ(events[i]["payload"], i + 1);
  }
  EXPECT_EQ(events[3]["event"], "text");
  EXPECT_EQ(events[3]["payload"], kReplacedText);

  // Events from four threads at once keep each thread's order.
  demo->Send("burst 100");
  base::Json burst = demo->Expect("report", Has("burst"));
  ASSERT_FALSE(burst.is_null());
  std::vector<int> next(4, 0);
  for (const auto& e : burst["value"]["burst"]) {
    // Each entry is a thread number and that thread's running index; next holds the index expected
    // from each thread, so any reordering within a thread fails.
    int t = e[0], i = e[1];
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
  // All four threads got all 100 events through.
  EXPECT_EQ(next, std::vector<int>(4, 100));

  // The page cannot navigate away from itself.
  demo->Send("emit navigate {}");
  base::Json stayed = demo->Expect("report", Has("stillHere"));
  ASSERT_FALSE(stayed.is_null());
  // After the page tried to navigate, it still reports its own address.
  EXPECT_EQ(stayed["value"]["stillHere"], "kr4://app/index.html");

  demo->Send("quit");
  EXPECT_EQ(demo->Wait(), 0);
}

TEST(WindowLayer, AReloadHoldsEventsUntilTheNewPageIsReady) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto demo = desktop.StartDemo();
  ASSERT_FALSE(demo->Expect("report", Has("checks")).is_null()) << demo->Log();
  // The page reloads itself on this event; the reloadedPage report comes from the new page.
  demo->Send("emit reload {}");
  ASSERT_FALSE(demo->Expect("report", Has("reloadedPage")).is_null());
  // The new page answers calls but has not said it listens yet.
  demo->Send("emit ping 7");
  base::Json ping =
      demo->Expect("report", [](const base::Json& j) { return Kind(j, "event") && j["value"]["event"] == "ping"; });
  ASSERT_FALSE(ping.is_null());
  EXPECT_EQ(ping["value"]["event"], "ping");
  EXPECT_EQ(ping["value"]["payload"], 7);
  // reloaded shows that the ping reached the new page: it was held until that page listened, not
  // lost with the old one.
  EXPECT_EQ(ping["value"]["reloaded"], true);
  demo->Send("quit");
  EXPECT_EQ(demo->Wait(), 0);
}

TEST(WindowLayer, APageWhoseWebProcessEndsIsLoggedAndLoadedAgainAFewTimesInARow) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto demo = desktop.StartDemo();
  ASSERT_FALSE(demo->Expect("report", Has("checks")).is_null()) << demo->Log();
  // Waits up to 30 s for a log line with exactly this text; lines with other text stay pending for
  // later Expect calls.
  auto logged = [&](const std::string& line) {
    auto same = [&](const base::Json& j) { return j["line"] == line; };
    return !demo->Expect("log", same, 30s).is_null();
  };
  const std::string ended = "ERROR the page's web process was ended by the program";

  for (int i = 1; i <= 3; ++i) {
    demo->Send("endpage");
    // Each end is numbered in the log against the limit of 3 reloads.
    ASSERT_TRUE(logged(ended + "; loading the page again (" + std::to_string(i) + " of 3)")) << demo->Log();
    // The page runs again and hears events once more.
    ASSERT_FALSE(demo->Expect("report", Has("checks")).is_null()) << demo->Log();
    demo->Send("emit ping " + std::to_string(i));
    auto ping = [&](const base::Json& j) {
      return Kind(j, "event") && j["value"]["event"] == "ping" && j["value"]["payload"] == i;
    };
    ASSERT_FALSE(demo->Expect("report", ping).is_null());
  }

  // A fourth end in a row: the window says so in place of the page.
  demo->Send("endpage");
  // The pings in between showed the page working again, yet the count still reached 4, so the
  // count covers ends in a row, not ends since the last good page.
  ASSERT_TRUE(logged(ended + ", 4 times in a row; the page is not loaded again")) << demo->Log();
  demo->Send("content");
  base::Json content = demo->Expect("content");
  ASSERT_FALSE(content.is_null());
  // page false means no page is shown; the only label holds the message.
  EXPECT_EQ(content["page"], false);
  EXPECT_EQ(content["labels"],
            base::Json::array({"The page of this window stopped working: its web process was ended by the program, "
                               "4 times in a row.\nClose the window and start the program again. The program's log "
                               "has the details."}));
  // The emit with no page to receive it must not stop the demo from quitting cleanly.
  demo->Send("emit ping 9");  // nothing to deliver it to
  demo->Send("quit");
  EXPECT_EQ(demo->Wait(), 0) << demo->Log();
}

// ---- The window ----

TEST(WindowLayer, WindowHasItsTitleSizesClassAndIconAndShowsThePage) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto demo = desktop.StartDemo();
  ASSERT_FALSE(demo->Expect("report", Has("checks")).is_null()) << demo->Log();
  XWindows x(desktop.display());
  ASSERT_TRUE(x.ok());
  unsigned long w = x.Find(kTitle);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(x.Size(w), (std::pair{1120, 820}));
  EXPECT_EQ(x.MinSize(w), (std::pair{960, 680}));
  EXPECT_EQ(x.ClassName(w), "kr4-wl-demo");
  EXPECT_EQ(x.IconSize(w), (std::pair{32L, 32L}));

  // The page paints its own background over the window's.
  std::filesystem::create_directories(WL_ARTIFACTS_DIR);
  std::string shot = std::string(WL_ARTIFACTS_DIR) + "/wl-demo-window.png";
  base::Json s;
  // Up to 60 tries 250 ms apart, about 15 s, for the pixel at 560,700 to reach the expected value.
  for (int attempt = 0; attempt < 60; ++attempt) {  // painting may lag behind the page's script
    demo->Send("snapshot " + shot + " 560 700");
    s = demo->Expect("snapshot");
    ASSERT_FALSE(s.is_null());
    // The loop stops at the first matching snapshot; the checks below repeat the comparison so
    // that running out of tries fails the test.
    if (s["pixel"] == base::Json::parse("[30,60,90]")) break;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(s["saved"], true);
  EXPECT_EQ(s["pixel"], base::Json::parse("[30,60,90]"));
  EXPECT_TRUE(std::filesystem::exists(shot));

  demo->Send("quit");
  EXPECT_EQ(demo->Wait(), 0);
}

TEST(WindowLayer, CloseButtonRunsTheCloseHookOffTheGtkThreadWhichMayKeepTheWindow) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  // With WL_DEMO_KEEP_OPEN=1, the close hook keeps the window on the first close and lets it go on
  // the second.
  auto demo = desktop.StartDemo({}, {"WL_DEMO_KEEP_OPEN=1"});
  ASSERT_FALSE(demo->Expect("report", Has("checks")).is_null()) << demo->Log();
  XWindows x(desktop.display());
  unsigned long w = x.Find(kTitle);
  ASSERT_NE(w, 0u);

  x.SendClose(w);
  base::Json first = demo->Expect("close");
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["gtkThread"], false);
  EXPECT_EQ(first["keep"], true);
  // Still open, and the page still answers.
  demo->Send("emit ping 1");
  ASSERT_FALSE(
      demo->Expect("report", [](const base::Json& j) { return Kind(j, "event") && j["value"]["event"] == "ping"; })
          .is_null());
  EXPECT_TRUE(x.Viewable(w));
  // A zero-length wait gives no status while the demo is still running.
  EXPECT_EQ(demo->Wait(0ms), std::nullopt);

  x.SendClose(w);
  base::Json second = demo->Expect("close");
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(second["keep"], false);
  // After a close that the hook did not keep, the demo reports exit before it ends.
  EXPECT_FALSE(demo->Expect("exit").is_null());
  EXPECT_EQ(demo->Wait(), 0);
}

TEST(WindowLayer, QuitPassesTheCloseHookAndEndsWithCallsStillRunning) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto demo = desktop.StartDemo();
  ASSERT_FALSE(demo->Expect("report", Has("checks")).is_null()) << demo->Log();
  // Four slow calls are started so that quit arrives while they are still running.
  demo->Send("emit slowcalls 4");
  ASSERT_FALSE(demo->Expect("report", Has("slowcallsStarted")).is_null());
  demo->Send("quit");
  base::Json close = demo->Expect("close");
  ASSERT_FALSE(close.is_null());
  EXPECT_EQ(close["gtkThread"], false);
  // The exit report and status 0 come even though the slow calls were still running at quit.
  base::Json exit = demo->Expect("exit");
  ASSERT_FALSE(exit.is_null()) << demo->Log();
  EXPECT_EQ(exit["status"], 0);
  EXPECT_EQ(demo->Wait(), 0) << demo->Log();
}

// ---- One instance per session ----

TEST(WindowLayer, SecondStartHandsOverItsArgumentsAndEndsWithStatusOne) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto first = desktop.StartDemo();
  ASSERT_FALSE(first->Expect("report", Has("checks")).is_null()) << first->Log();

  std::filesystem::path work = desktop.dir() / "work";
  std::filesystem::create_directories(work);
  // The empty argument and the working directory must reach the first demo unchanged.
  auto second = desktop.StartDemo({"fw.vjk", "", "/abs/b.VJK"}, {}, work.string());
  // Status 1 marks a start that handed over and did not run.
  EXPECT_EQ(second->Wait(30s), 1) << second->Log();
  base::Json got = first->Expect("second");
  ASSERT_FALSE(got.is_null());
  EXPECT_EQ(got["args"], base::Json::parse(R"(["fw.vjk","","/abs/b.VJK"])"));
  EXPECT_EQ(got["workingDirectory"], work.string());
  // The first demo's hand-over hook runs off the GTK thread.
  EXPECT_EQ(got["gtkThread"], false);
  // The second start never ran its own window.
  for (const auto& j : second->seen()) EXPECT_NE(j.value("kind", ""), "startup");

  // With the first gone, the next start runs itself.
  first->Send("quit");
  EXPECT_EQ(first->Wait(), 0);
  // The instance name is free once the first demo ends, so the third start runs its own window.
  auto third = desktop.StartDemo();
  ASSERT_FALSE(third->Expect("startup").is_null()) << third->Log();
  third->Send("quit");
  EXPECT_EQ(third->Wait(), 0);
}

TEST(WindowLayer, AHandOverWithARelativeWorkingDirectoryIsRefusedAndLogged) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto first = desktop.StartDemo();
  ASSERT_FALSE(first->Expect("report", Has("checks")).is_null()) << first->Log();

  // A caller on the session bus that is not a start of the program.
  std::string bus;
  // The session bus address is taken from the desktop's environment, the same bus the demo joined.
  for (const std::string& e : desktop.Env()) {
    if (e.starts_with("DBUS_SESSION_BUS_ADDRESS=")) bus = e.substr(e.find('=') + 1);
  }
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      bus.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  GError* error = nullptr;
  // The bus name is BusName of the instance id that StartDemo sets, wl-demo-test, with its hyphens
  // turned into underscores; the relative directory must come back as an error carrying
  // HandoverRefusal's message.
  GVariant* reply = g_dbus_connection_call_sync(
      c, "org.kr4.wl_demo_test", "/org/kr4/SingleInstance", "org.kr4.SingleInstance", "Handover",
      g_variant_new("(s)", R"({"args":["fw.vjk"],"workingDirectory":"dl"})"), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  EXPECT_EQ(reply, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("the working directory \"dl\" is not absolute"), std::string::npos)
      << error->message;
  g_error_free(error);
  g_object_unref(c);

  base::Json logged = first->Expect("log", nullptr, 10s);
  ASSERT_FALSE(logged.is_null()) << first->Log();
  EXPECT_EQ(logged["line"], "WARN hand-over refused: the working directory \"dl\" is not absolute");
  first->Send("quit");
  EXPECT_EQ(first->Wait(), 0);
  // The refused hand-over never reaches the second-start hook.
  for (const auto& j : first->seen()) EXPECT_NE(j.value("kind", ""), "second");
}

TEST(WindowLayer, WithoutASessionBusEveryStartRunsUnlocked) {
  // false starts the desktop without a session bus, so neither demo can take the instance name,
  // and both run.
  Desktop desktop(false);
  REQUIRE_DESKTOP(desktop);
  auto a = desktop.StartDemo();
  auto b = desktop.StartDemo();
  ASSERT_FALSE(a->Expect("report", Has("checks")).is_null()) << a->Log();
  ASSERT_FALSE(b->Expect("report", Has("checks")).is_null()) << b->Log();
  a->Send("quit");
  b->Send("quit");
  EXPECT_EQ(a->Wait(), 0);
  EXPECT_EQ(b->Wait(), 0);
}

// ---- Dialogs and the browser ----

TEST(WindowLayer, FileDialogsRunOnTheGtkThreadForTheCallingThread) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  auto demo = desktop.StartDemo();
  ASSERT_FALSE(demo->Expect("report", Has("checks")).is_null()) << demo->Log();
  std::string folder = desktop.dir().string();

  // Save: the proposed name is cleaned (no folders, no control characters,
  // valid UTF-8), and replacing a file is confirmed.
  demo->Send("save KR4-a/b\\c\x01-\xff-settings.json");
  // drive answers the next dialog: accept picks the given folder and file name, and cancel closes
  // it with none.
  demo->Send("drive accept " + folder + " out.json");
  base::Json save = demo->Expect("dialog");
  ASSERT_FALSE(save.is_null());
  EXPECT_EQ(save["save"], true);
  EXPECT_EQ(save["modal"], true);
  EXPECT_EQ(save["overwriteConfirmation"], true);
  // The slash, the backslash and the control character each became an underscore, and the invalid
  // byte became the replacement sequence.
  EXPECT_EQ(save["currentName"], "KR4-a_b_c_-\xef\xbf\xbd-settings.json");
  base::Json saved = demo->Expect("saved");
  ASSERT_FALSE(saved.is_null());
  EXPECT_EQ(saved["path"], folder + "/out.json");

  // Open: the title and the one filter.
  std::ofstream(desktop.dir() / "fw.vjk") << "x";
  // The text splits at | into the title, the filter's name and its pattern.
  demo->Send("open Choose a package|VJK firmware (*.vjk)|*.vjk");
  demo->Send("drive accept " + folder + " fw.vjk");
  base::Json open = demo->Expect("dialog");
  ASSERT_FALSE(open.is_null());
  EXPECT_EQ(open["save"], false);
  EXPECT_EQ(open["title"], "Choose a package");
  // Only the filter's name is reported, not its pattern.
  EXPECT_EQ(open["filters"], base::Json::parse(R"j(["VJK firmware (*.vjk)"])j"));
  base::Json opened = demo->Expect("opened");
  ASSERT_FALSE(opened.is_null());
  EXPECT_EQ(opened["path"], folder + "/fw.vjk");

  // Cancel answers an empty path; the window's own thread gets an error.
  demo->Send("save x.txt");
  demo->Send("drive cancel - -");
  base::Json cancelled = demo->Expect("saved");
  ASSERT_FALSE(cancelled.is_null());
  EXPECT_EQ(cancelled["path"], "");
  // gtkdialog asks for a dialog from the GTK thread itself, which gets an error instead of
  // waiting.
  demo->Send("gtkdialog");
  base::Json refused = demo->Expect("gtkdialog");
  ASSERT_FALSE(refused.is_null());
  EXPECT_EQ(refused["error"], "a file dialog cannot wait on the window's thread");

  // A dialog still open when the window closes answers an error.
  demo->Send("save y.txt");
  // The pause lets the save dialog open before quit closes the window under it.
  std::this_thread::sleep_for(1s);
  demo->Send("quit");
  base::Json closed = demo->Expect("saved");
  ASSERT_FALSE(closed.is_null());
  EXPECT_EQ(closed["error"], "the window has closed");
  EXPECT_EQ(demo->Wait(), 0);
}

TEST(WindowLayer, OpenURLHandsTheAddressToTheBrowserAsOneArgument) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  std::filesystem::path opened = desktop.dir() / "opened.txt";
  std::filesystem::path fake = desktop.dir() / "bin" / "xdg-open";
  desktop.Env();  // makes the folders
  // The script written as bin/xdg-open appends its argument count and its first argument,
  // separated by |, to opened.txt.
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  auto demo = desktop.StartDemo();
  ASSERT_FALSE(demo->Expect("startup").is_null()) << demo->Log();

  demo->Send("url --help");  // would read as an option: not handed over
  // The address has a space, a semicolon and a $( ) substitution; passed whole as one argument and
  // not through a shell, it arrives unchanged and touch never runs.
  std::string url = "https://orvenic.example/a b;$(touch " + (desktop.dir() / "pwned").string() + ")";
  demo->Send("url " + url);
  std::string text;
  // Polls up to 100 times, 100 ms apart, for the script's line.
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    std::ifstream in(opened);
    std::getline(in, text);
  }
  // 1| followed by the whole address: exactly one argument, and no line at all for --help, which
  // was not handed over.
  EXPECT_EQ(text, "1|" + url);
  EXPECT_FALSE(std::filesystem::exists(desktop.dir() / "pwned"));
  demo->Send("quit");
  EXPECT_EQ(demo->Wait(), 0);
}

// ---- When it cannot run ----

TEST(WindowLayer, ErrorsWithoutADisplayOrWithoutThePage) {
  Desktop desktop;
  REQUIRE_DESKTOP(desktop);
  // The extra entries name DISPLAY and WAYLAND_DISPLAY without values, and the demo then cannot
  // open the display.
  auto noDisplay = desktop.StartDemo({}, {"DISPLAY", "WAYLAND_DISPLAY"});
  base::Json e1 = noDisplay->Expect("error");
  ASSERT_FALSE(e1.is_null());
  EXPECT_EQ(e1["text"], "cannot open the display");
  // Both failures end with status 2, distinct from the 1 of a start that handed over.
  EXPECT_EQ(noDisplay->Wait(), 2);

  // The prefix points the demo at a resource path with no index.html, and the error names the path
  // it looked for.
  auto noPage = desktop.StartDemo({}, {"WL_DEMO_PREFIX=/org/kr4/nothing"});
  base::Json e2 = noPage->Expect("error");
  ASSERT_FALSE(e2.is_null());
  EXPECT_EQ(e2["text"], "the page is missing from the program (no /org/kr4/nothing/index.html)");
  EXPECT_EQ(noPage->Wait(), 2);
}

}  // namespace
}  // namespace wltest
