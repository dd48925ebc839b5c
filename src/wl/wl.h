// Our desktop window layer over GTK 3 and WebKitGTK 4.1: one window that
// shows the embedded page, carries the page's calls to named operations and
// pushes named events back.
//
// The page sees `window.kr4bridge`: call(op, ...args) -> Promise,
// on(name, fn), ready(), ops (the bound operation names). Calls run
// concurrently, each on a free worker of a small pool (a new worker when none
// is free); events queue in order and are held until the page
// has called ready() (again after a reload).
//
// The page is served from the GResource bundle linked into the program with
// kr4_resources() (cmake/kr4.cmake), as kr4://app/<path>.
//
// When the page's web process ends on its own (a crash, its memory limit) the
// end is logged with its reason and the page is loaded again, up to three
// times in a row; after that the window shows a message in place of the page.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace wl {

// The answer of one operation: a JSON value, or an error text that rejects
// the page's promise.
struct CallResult {
  base::Json value;
  std::optional<std::string> error;
};

// One bound operation; args is the JSON array of the call's arguments.
using Handler = std::function<CallResult(const base::Json& args)>;

// What the second start of the program handed over.
struct SecondStart {
  std::vector<std::string> Args;  // without the program path
  std::string WorkingDirectory;
};

// The running window, for the program. Every operation may be called from
// any thread except where said. It stays valid until Run has returned and
// every call and hook thread has ended; once the window has gone its
// operations do nothing (dialogs answer an error).
class Context {
 public:
  virtual ~Context() = default;
  // Queues an event for the page; never waits for the page. Until the page
  // listens, up to 1000 events are held (past that the oldest are dropped).
  virtual void Emit(const std::string& name, const base::Json& payload) = 0;
  // Asks the window to close; the close hook decides. Does not wait.
  virtual void Quit() = 0;
  // Unminimises the window and brings it to the front.
  virtual void Present() = 0;
  // Modal dialogs; "" answers a cancel. Not from the window's own thread
  // (that answers an error). The save dialog asks before replacing a file;
  // "/", "\" and control characters of the proposed name become "_".
  virtual base::Result<std::string> OpenFile(const std::string& title, const std::string& filterName,
                                             const std::string& pattern) = 0;
  virtual base::Result<std::string> SaveFile(const std::string& proposedName) = 0;
  // Opens a web address with the first of xdg-open, x-www-browser and
  // www-browser that is found, as its one argument; does not wait for it. An
  // address that begins with "-" is not handed over.
  virtual void OpenURL(const std::string& url) = 0;
};

struct Options {
  std::string title;
  int width = 1120;
  int height = 820;
  int minWidth = 960;
  int minHeight = 680;
  struct {
    int r = 16, g = 22, b = 39, a = 255;
  } background;
  std::string iconPng;      // PNG bytes of the window icon
  std::string programName;  // the desktop's application name for the window
  std::string prgName = "kr4-control-panel";

  // The page: files of the GResource bundle under this prefix are served as
  // kr4://app/<path>; the window shows index.html.
  std::string resourcePrefix = "/org/kr4/frontend";
  std::string contentSecurityPolicy =
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  // Developer tools: the page's inspector and console output, and WebKit's
  // remote inspector when WEBKIT_INSPECTOR_SERVER or
  // WEBKIT_INSPECTOR_HTTP_SERVER is set. Without them Run removes those two
  // variables from the environment before WebKit starts, so no inspector
  // server listens and nothing started by the program inherits them.
  bool developerTools = false;
  // A script run in the top frame after the bridge script, when the
  // document has been parsed; "" runs none. For tests that drive the page
  // like a user.
  std::string extraUserScript;

  // Single instance on the D-Bus session bus; "" runs without the lock.
  std::string instanceId;

  std::map<std::string, Handler> operations;
  // Run once on a thread of its own when the window starts.
  std::function<void(Context&)> onStartup;
  // Run off the window's thread before every close; true keeps it open.
  std::function<bool(Context&)> onBeforeClose;
  // A second start handed its arguments over; run on a thread of its own.
  // Only a caller of this user with an absolute working directory gets here.
  std::function<void(Context&, const SecondStart&)> onSecondInstance;
  // A line for the program's log, beginning with its kind ("WARN ..."), such
  // as a refused hand-over or the end of the page's web process. May run on
  // the window's thread.
  std::function<void(const std::string&)> onLog;
};

// Runs the window until it has closed (answer 0), or hands the arguments to
// the instance that holds the lock (answer 1). An error when the window
// cannot run (no display, no page). Call it on the program's main thread.
//
// In order: clears the remote inspector's variables (unless the options ask
// for developer tools), opens the display, checks the page, takes the single-instance
// lock (or hands over and answers 1), opens the window, starts the start
// hook and loads the page. After the window has closed it waits up to 3 s
// for call and hook threads still running, then returns.
base::Result<int> Run(const Options& options, const std::vector<std::string>& args);

}  // namespace wl
