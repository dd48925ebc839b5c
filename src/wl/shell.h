// The running window: the context the program holds and the state the GTK
// thread keeps for the window, the web view, calls, events, dialogs and the
// close flow.
//
// Threads: members marked "GTK thread" are touched only there. Other
// threads reach the window by posting jobs to a queue that the GTK thread
// runs in order; a job posted after the window has gone is dropped. Every
// thread the shell starts holds a shared_ptr to it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wl/bridge_calls.h"
#include "wl/event_queue.h"
#include "wl/wl.h"

namespace wl {

class Shell final : public Context, public std::enable_shared_from_this<Shell> {
 public:
  explicit Shell(Options options);
  ~Shell() override;

  // Context.
  void Emit(const std::string& name, const base::Json& payload) override;
  void Quit() override;
  void Present() override;
  base::Result<std::string> OpenFile(const std::string& title, const std::string& filterName,
                                     const std::string& pattern) override;
  base::Result<std::string> SaveFile(const std::string& proposedName) override;
  void OpenURL(const std::string& url) override;

  // GTK thread: builds the window and the web view around the page and
  // starts loading the page; nothing is shown yet.
  void Build();
  // GTK thread: starts the start hook and shows the window.
  void Start();
  // GTK thread, instead of Start: drops the window unseen (a second start
  // that handed its command line over).
  void Discard();
  // GTK thread: a second start handed this over; false when the window is
  // closing and cannot take it.
  bool TakeHandover(SecondStart start);
  // GTK thread, after the main loop: lets go of the web view's objects and
  // waits a short while for the threads still running.
  void Finish();

  // The most events held for the page before the oldest are dropped.
  static constexpr std::size_t kHeldEvents = 1000;
  // When the page's web process ends on its own the page is loaded again, at
  // most this many times in a row; a page that has run this long since it
  // was loaded again starts a new row.
  static constexpr int kPageReloads = 3;
  static constexpr gint64 kSteadyPageUs = 120 * G_USEC_PER_SEC;

 private:
  struct Dialog;
  struct DialogAnswer;
  struct DialogSpec {
    GtkFileChooserAction action;
    std::string title, filterName, pattern, proposedName;
  };

  // Runs fn on a thread of its own that holds the shell.
  void Spawn(std::function<void(Shell&)> fn);
  // Runs fn for a page call on a worker of calls_, holding the shell.
  void RunCall(std::function<void(Shell&)> fn);
  // Runs job on the GTK thread while the window is alive.
  void Post(std::function<void(Shell&)> job);
  bool HasJobs();
  void RunJobs();

  void OnMessage(const std::string& text);
  void Settle(const std::string& doc, std::int64_t id, const CallResult& result);
  void Flush();
  void Evaluate(const std::string& script);
  void RequestClose();
  void OnDestroy();
  // GTK thread: loads the page into the view (again).
  void LoadPage();
  void OnPageEnded(WebKitWebProcessTerminationReason reason);
  // Puts a message in place of the page that cannot be shown.
  void ShowPageFailure(const std::string& text);
  void Log(const std::string& line);
  base::Result<std::string> RunDialog(DialogSpec spec);
  void ShowDialog(const DialogSpec& spec, const std::shared_ptr<DialogAnswer>& answer);
  void EndDialog(Dialog* dialog, base::Result<std::string> result);

  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroyed(GtkWidget*, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void OnDialogResponse(GtkNativeDialog* native, gint response, gpointer dialog);
  static gboolean PrepareMessages(gpointer self);
  // The page's index.html with its content security policy in its head.
  std::string PageHtml() const;
  void StopPreparing();
  static GSourceFuncs jobSourceFuncs_;

  const Options options_;
  const std::thread::id gtkThread_;
  EventQueue events_{kHeldEvents};
  CallPool calls_;

  // GTK thread.
  GSource* jobSource_ = nullptr;  // runs jobs_
  guint prepareSource_ = 0;       // runs PrepareMessages once
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool alive_ = false;
  bool closeAllowed_ = false;
  bool guardRunning_ = false;
  std::string readyDoc_;  // the document that listens for events
  int pageReloads_ = 0;   // loads of the page after its web process ended, in a row
  gint64 pageReloadedAt_ = 0;
  std::vector<Dialog*> dialogs_;

  // Under mu_: the jobs for the GTK thread, the end of the window, dialog
  // answers and the count of running threads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void(Shell&)>> jobs_;
  bool ended_ = false;
  int threads_ = 0;
};

}  // namespace wl
