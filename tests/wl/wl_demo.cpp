// A small program around the window layer for the window tests. It binds a
// few operations, shows the test page, takes commands on standard input and
// writes one JSON object per line on standard output:
//   {"kind":"startup"|"report"|"close"|"second"|"log"|"saved"|"opened"|"dialog"|
//    "snapshot"|"gtkdialog"|"content"|"exit"|"error", ...}
// Environment: WL_DEMO_INSTANCE (instance id, "" for none), WL_DEMO_KEEP_OPEN
// (how many closes the close hook refuses), WL_DEMO_PREFIX (page prefix).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "wl/wl.h"

namespace {

// Serialises whole output lines, so replies written by the input thread, the detached worker
// threads and the window hooks never interleave within one line.
std::mutex outMu;
// Set by onStartup and read by the input thread; it stays null until start-up, and Command answers
// "not started" while it is null.
std::atomic<wl::Context*> context{nullptr};
// Recorded in main before wl::Run; OnGtkThread compares against it, and the hooks and the Report
// operation print the result.
std::thread::id gtkThread;
// Count of close requests still to refuse; onBeforeClose decrements it on every close.
std::atomic<int> keepOpen{0};

// Writes one JSON object as one line and flushes at once, so a reader of the pipe sees each event
// as soon as it happens.
void Say(base::Json j) {
  std::string line = base::Dump(j) + "\n";
  std::lock_guard lock(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool OnGtkThread() { return std::this_thread::get_id() == gtkThread; }

// Runs fn on the GTK thread and waits for its answer.
base::Json OnGtk(std::function<base::Json()> fn) {
  // Kept on the heap because the idle callback runs after this call has queued it; the callback
  // deletes it once the promise holds fn's answer.
  struct Task {
    std::function<base::Json()> fn;
    std::promise<base::Json> done;
  };
  auto* task = new Task{std::move(fn), {}};
  auto answer = task->done.get_future();
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        t->done.set_value(t->fn());
        delete t;
        return G_SOURCE_REMOVE;
      },
      task);
  // Blocks until the GTK main loop runs the idle callback, so this must not be called from the GTK
  // thread itself, or the wait would stop the loop that has to answer it.
  return answer.get();
}

std::string PngIcon() {
  // A 32×32 RGBA image filled with one colour, encoded as PNG bytes for Options::iconPng.
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(icon, 0x3399ffff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", nullptr, nullptr);
  std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(icon);
  return png;
}

// Turns a path result into {"path": ...} or {"error": text}; callers then add "kind".
base::Json Answer(const base::Result<std::string>& r) {
  if (!r) return {{"error", r.error().text()}};
  return {{"path", *r}};
}

// The file chooser the window layer shows, answered as the tests ask.
base::Json DriveDialog(bool accept, const std::string& folder, const std::string& name) {
  // Polls up to 200 times, 50 ms apart (about 10 s), for a visible file chooser among the toplevel
  // windows.
  for (int attempt = 0; attempt < 200; ++attempt) {
    base::Json found = OnGtk([&]() -> base::Json {
      GList* windows = gtk_window_list_toplevels();
      base::Json out = nullptr;
      for (GList* w = windows; w != nullptr; w = w->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
        const gchar* title = gtk_window_get_title(GTK_WINDOW(w->data));
        base::Json filters = base::Json::array();
        GSList* list = gtk_file_chooser_list_filters(chooser);
        for (GSList* f = list; f != nullptr; f = f->next)
          filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        g_slist_free(list);
        bool save = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
        // Only a save chooser has a current name to report; for an open chooser this stays null
        // and is reported as "".
        gchar* current = save ? gtk_file_chooser_get_current_name(chooser) : nullptr;
        out = {{"title", title ? title : ""},
               {"save", save},
               {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(w->data)))},
               {"overwriteConfirmation", static_cast<bool>(gtk_file_chooser_get_do_overwrite_confirmation(chooser))},
               {"currentName", current ? current : ""},
               {"filters", filters}};
        g_free(current);
        // A save chooser takes a folder plus a typed name; an open chooser takes the full path,
        // e.g. folder "/tmp/d" and name "a.txt" select "/tmp/d/a.txt".
        if (accept && save) {
          gtk_file_chooser_set_current_folder(chooser, folder.c_str());
          gtk_file_chooser_set_current_name(chooser, name.c_str());
        } else if (accept) {
          gtk_file_chooser_set_filename(chooser, (folder + "/" + name).c_str());
        }
        // The widget pointer travels as an integer in the JSON so that the later OnGtk calls can
        // reach the same dialog; it is erased before the answer is returned.
        out["dialog"] = reinterpret_cast<std::uintptr_t>(w->data);
        break;
      }
      g_list_free(windows);
      return out;
    });
    if (found.is_null()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // The chooser selects a file once it has read the folder; an accept
    // before that is ignored.
    auto* dialog = reinterpret_cast<GtkWidget*>(found["dialog"].get<std::uintptr_t>());
    found.erase("dialog");
    // An empty want (cancel) makes the wait below end at its first check.
    std::string want = accept ? folder + "/" + name : "";
    for (int wait = 0; wait < 200; ++wait) {
      bool selected = OnGtk([&]() -> base::Json {
                        if (want.empty()) return true;
                        gchar* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                        bool same = now != nullptr && want == now;
                        g_free(now);
                        return same;
                      }).get<bool>();
      if (selected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The response is sent only after the selection has settled, or after about 10 s of waiting.
    OnGtk([&]() -> base::Json {
      gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      return nullptr;
    });
    return found;
  }
  return {{"error", "no file dialog appeared"}};
}

// Captures the whole root window on the GTK thread, saves it to path as PNG, and reports the red,
// green and blue bytes of the pixel at (x, y).
base::Json Snapshot(const std::string& path, int x, int y) {
  return OnGtk([&]() -> base::Json {
    GdkWindow* root = gdk_get_default_root_window();
    int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (shot == nullptr) return {{"error", "no snapshot"}};
    bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    // Byte offset of (x, y): for example, with 4 channels and a rowstride of 4000, pixel (10, 2)
    // starts at 2·4000 + 10·4 = 8040.
    const guchar* p =
        gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    base::Json out = {{"saved", saved}, {"width", width}, {"height", height}, {"pixel", {p[0], p[1], p[2]}}};
    g_object_unref(shot);
    return out;
  });
}

// The web view of the demo's window, or null; on the GTK thread.
WebKitWebView* DemoView() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  // Stops at the first toplevel whose single child is a web view.
  for (GList* w = windows; w != nullptr && view == nullptr; w = w->next) {
    if (!GTK_IS_BIN(w->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

// What the demo's window shows: "page" while it holds the web view, else the
// texts of its labels.
base::Json WindowContent() {
  return OnGtk([]() -> base::Json {
    // Any web view still shown counts as the page; only without one are the visible labels listed.
    if (DemoView() != nullptr) return {{"page", true}};
    base::Json labels = base::Json::array();
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (!GTK_IS_BIN(w->data)) continue;
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      if (child != nullptr && GTK_IS_LABEL(child) && gtk_widget_get_visible(child)) {
        labels.push_back(gtk_label_get_text(GTK_LABEL(child)));
      }
    }
    g_list_free(windows);
    return {{"page", false}, {"labels", labels}};
  });
}

// One command of standard input; the slow ones run on threads of their own.
void Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  wl::Context* ctx = context.load();
  // Commands read before onStartup has run are refused.
  if (ctx == nullptr) {
    Say({{"kind", "error"}, {"text", "not started"}});
    return;
  }
  if (verb == "emit") {
    std::string name, payload;
    in >> name;
    // Everything after the event name, leading space included, is the payload to parse.
    std::getline(in, payload);
    ctx->Emit(name, base::ParseOrDiscarded(payload));
  } else if (verb == "burst") {
    // Four threads, each emitting its numbered events in order.
    int each = 0;
    in >> each;
    // Order holds only within each thread; "total" is 4·each, so a receiver can tell when all
    // events have arrived, e.g. each=5 gives 20.
    for (int t = 0; t < 4; ++t) {
      std::thread([ctx, t, each] {
        for (int i = 0; i < each; ++i) ctx->Emit("burst", {{"t", t}, {"i", i}, {"total", 4 * each}});
      }).detach();
    }
  } else if (verb == "quit") {
    ctx->Quit();
  } else if (verb == "present") {
    ctx->Present();
  } else if (verb == "url") {
    std::string url;
    // Skipping the leading whitespace and reading the rest of the line keeps spaces inside the URL
    // or name.
    std::getline(in >> std::ws, url);
    ctx->OpenURL(url);
  } else if (verb == "save") {
    std::string name;
    std::getline(in >> std::ws, name);
    // Save and open wait for the user's answer, so they run on detached threads and the input
    // thread keeps reading; their answers may come out of command order.
    std::thread([ctx, name] {
      base::Json j = Answer(ctx->SaveFile(name));
      j["kind"] = "saved";
      Say(j);
    }).detach();
  } else if (verb == "open") {
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::vector<std::string> parts;
    std::stringstream fields(rest);
    for (std::string f; std::getline(fields, f, '|');) parts.push_back(f);
    // Pads missing fields with empty strings and drops any beyond three, e.g. "Pick|/tmp" becomes
    // {"Pick", "/tmp", ""}.
    parts.resize(3);
    std::thread([ctx, parts] {
      base::Json j = Answer(ctx->OpenFile(parts[0], parts[1], parts[2]));
      j["kind"] = "opened";
      Say(j);
    }).detach();
  } else if (verb == "drive") {
    std::string how, folder, name;
    in >> how >> folder >> name;
    std::thread([how, folder, name] {
      base::Json j = DriveDialog(how == "accept", folder, name);
      j["kind"] = "dialog";
      Say(j);
    }).detach();
  } else if (verb == "gtkdialog") {
    std::thread([ctx] {
      // Calls OpenFile from the GTK thread itself, unlike "open", which calls it from a worker
      // thread.
      base::Json j = OnGtk([ctx] { return Answer(ctx->OpenFile("x", "", "")); });
      j["kind"] = "gtkdialog";
      Say(j);
    }).detach();
  } else if (verb == "endpage") {
    // Ends the page's web process as a crash would.
    std::thread([] {
      OnGtk([]() -> base::Json {
        if (WebKitWebView* view = DemoView()) webkit_web_view_terminate_web_process(view);
        return nullptr;
      });
    }).detach();
  } else if (verb == "content") {
    std::thread([] {
      base::Json j = WindowContent();
      j["kind"] = "content";
      Say(j);
    }).detach();
  } else if (verb == "snapshot") {
    std::string path;
    int x = 0, y = 0;
    in >> path >> x >> y;
    std::thread([path, x, y] {
      base::Json j = Snapshot(path, x, y);
      j["kind"] = "snapshot";
      Say(j);
    }).detach();
  }
}

// An operation result with a null value and the given error text.
wl::CallResult Fail(const std::string& text) { return {nullptr, text}; }

}  // namespace

int main(int argc, char** argv) {
  gtkThread = std::this_thread::get_id();
  // A value atoi cannot read counts as 0, so no close is refused.
  if (const char* keep = std::getenv("WL_DEMO_KEEP_OPEN")) keepOpen = std::atoi(keep);

  wl::Options o;
  o.title = "Window Layer · Demo";
  o.programName = "Window Layer Demo";
  o.prgName = "kr4-wl-demo";
  o.developerTools = true;
  o.instanceId = "wl-demo";
  // An environment value replaces the default even when it is empty.
  if (const char* id = std::getenv("WL_DEMO_INSTANCE")) o.instanceId = id;
  if (const char* prefix = std::getenv("WL_DEMO_PREFIX")) o.resourcePrefix = prefix;

  o.operations["Echo"] = [](const base::Json& args) -> wl::CallResult {
    // One argument comes back unwrapped, any other count as the whole array: [5] gives 5, [1, 2]
    // gives [1, 2].
    return {args.size() == 1 ? args[0] : args, std::nullopt};
  };
  o.operations["Slow"] = [](const base::Json& args) -> wl::CallResult {
    // args[0] is the delay in milliseconds and args[1] the value returned; at() throws if either
    // is missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(args.at(0).get<int>()));
    return {args.at(1), std::nullopt};
  };
  o.operations["Fail"] = [](const base::Json& args) { return Fail(args.at(0).get<std::string>()); };
  o.operations["Throw"] = [](const base::Json&) -> wl::CallResult { throw std::runtime_error("thrown away"); };
  o.operations["Report"] = [](const base::Json& args) -> wl::CallResult {
    Say({{"kind", "report"}, {"value", args.at(0)}, {"gtkThread", OnGtkThread()}});
    return {};
  };

  o.onStartup = [](wl::Context& ctx) {
    // Published before any event is emitted, so commands from the input thread can use the context
    // from here on.
    context = &ctx;
    Say({{"kind", "startup"}, {"gtkThread", OnGtkThread()}});
    // Pushed long before the page listens: held until it is ready.
    for (int i = 1; i <= 3; ++i) ctx.Emit("early", i);
    ctx.Emit("text", std::string("caf\xc3\xa9 \xff </script> \xe2\x80\xa8 \"q\" \\"));
  };
  o.onBeforeClose = [](wl::Context&) {
    // True while the count before the decrement was positive: with WL_DEMO_KEEP_OPEN=2 the first
    // two closes are refused and the third goes through.
    bool keep = keepOpen.fetch_sub(1) > 0;
    Say({{"kind", "close"}, {"gtkThread", OnGtkThread()}, {"keep", keep}});
    return keep;
  };
  o.onSecondInstance = [](wl::Context& ctx, const wl::SecondStart& start) {
    Say({{"kind", "second"},
         {"args", start.Args},
         {"workingDirectory", start.WorkingDirectory},
         {"gtkThread", OnGtkThread()}});
    // A second start brings the running window forward after reporting the arguments and working
    // directory it was given.
    ctx.Present();
  };
  o.onLog = [](const std::string& line) { Say({{"kind", "log"}, {"line", line}}); };
  o.iconPng = PngIcon();

  // Started before wl::Run, so it may read commands before onStartup; those are answered with "not
  // started".
  std::thread([] {
    for (std::string line; std::getline(std::cin, line);) Command(line);
  }).detach();

  std::vector<std::string> args(argv + 1, argv + argc);
  auto result = wl::Run(o, args);
  if (!result) {
    Say({{"kind", "error"}, {"text", result.error().text()}});
    // _exit does not flush stdio buffers, so the error line is flushed here.
    std::fflush(stdout);
    _exit(2);
  }
  Say({{"kind", "exit"}, {"status", *result}});
  std::fflush(stdout);
  // Detached threads (the input reader, calls still running) may remain.
  _exit(*result);
}
