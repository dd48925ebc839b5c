/*
 * Owns the window, the web view and its context, and moves work between the GTK thread and worker
 * threads. Other threads queue jobs with Post, a custom GSource wakes the main loop, and RunJobs
 * runs them there while alive_ holds. Page messages become calls run on calls_ and settled back
 * through Post and Evaluate. Events go out through events_ once the page reports it is ready, and
 * file dialogs block their caller on cv_ until the GTK thread answers. Build comes before Start;
 * Finish or OnDestroy set ended_, which stops new jobs and wakes every waiter.
 */
#include "wl/shell.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/format.h"
#include "base/utf8.h"
#include "wl/bridge.h"
#include "wl/opener.h"
#include "wl/page_files.h"
#include "wl/page_scheme.h"

namespace wl {

namespace {

// How long the end of the window waits for call and hook threads.
constexpr auto kThreadsAtEnd = std::chrono::seconds(3);

// The source that runs the shell's jobs on the GTK thread.
struct JobSource {
  // Must come first, so the GSource pointer GLib hands to the callbacks can be cast to JobSource.
  GSource source;
  Shell* shell;
};

std::string WindowCss(const Options& o) {
  // Alpha 0–255 becomes rounded thousandths: a = 128 gives (128000 + 127) / 255 = 502, printed as
  // 0.502, and a = 255 gives 1000, printed as 1.000.
  int milli = (o.background.a * 1000 + 127) / 255;
  return base::Sprintf("window { background-color: rgba(%d, %d, %d, %d.%03d); }", o.background.r, o.background.g,
                       o.background.b, milli / 1000, milli % 1000);
}

void SetIcon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  // A loader whose write failed is still closed before it is released.
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon != nullptr) {
    gtk_window_set_icon(window, icon);
    // Also made the default icon for windows created later.
    gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

std::vector<std::string> OperationNames(const Options& o) {
  std::vector<std::string> names;
  // Only the names go to the bridge script; the handlers stay in options_.
  for (const auto& [name, handler] : o.operations) names.push_back(name);
  return names;
}

CallResult RunHandler(const Handler& handler, const base::Json& args) {
  try {
    // An exception becomes a failed result with a null value, so a throwing handler still settles
    // its call.
    return handler(args);
  } catch (const std::exception& e) {
    return CallResult{nullptr, std::string(e.what())};
  } catch (...) {
    return CallResult{nullptr, std::string("the operation failed")};
  }
}

// Runs a hook of the program on its own thread; an exception there would end
// the program, so it is reported and dropped.
template <class F>
void Guarded(const char* hook, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", hook, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", hook);
  }
}

}  // namespace

struct Shell::DialogAnswer {
  bool done = false;
  base::Result<std::string> result{std::string()};
};

struct Shell::Dialog {
  Shell* shell;
  std::shared_ptr<DialogAnswer> answer;
  GtkFileChooserNative* native;
};

Shell::Shell(Options options) : options_(std::move(options)), gtkThread_(std::this_thread::get_id()) {}

Shell::~Shell() = default;

void Shell::Spawn(std::function<void(Shell&)> fn) {
  {
    std::lock_guard lock(mu_);
    // Counted before the thread starts, so Finish, waiting for threads_ to reach zero, cannot miss
    // it.
    ++threads_;
  }
  // The thread holds a shared_ptr to the Shell, so the Shell lives until the thread is done; this
  // needs the Shell to be owned by a shared_ptr.
  std::thread([self = shared_from_this(), fn = std::move(fn)] {
    fn(*self);
    std::lock_guard lock(self->mu_);
    --self->threads_;
    self->cv_.notify_all();
  }).detach();
}

void Shell::RunCall(std::function<void(Shell&)> fn) {
  {
    std::lock_guard lock(mu_);
    ++threads_;
  }
  auto done = [](Shell& s) {
    std::lock_guard lock(s.mu_);
    --s.threads_;
    s.cv_.notify_all();
  };
  bool taken = calls_.Submit([self = shared_from_this(), fn = std::move(fn), done] {
    fn(*self);
    done(*self);
  });
  // When the pool refuses the job, done runs here, so the count still returns to zero.
  if (!taken) done(*this);
}

void Shell::Post(std::function<void(Shell&)> job) {
  {
    std::lock_guard lock(mu_);
    // Once ended, jobs are discarded instead of queued, so nothing runs against a finished window.
    if (ended_) return;
    jobs_.push_back(std::move(job));
  }
  // Wakes the default context so the job source's check sees the new job.
  g_main_context_wakeup(nullptr);
}

bool Shell::HasJobs() {
  std::lock_guard lock(mu_);
  return !jobs_.empty();
}

void Shell::RunJobs() {
  std::deque<std::function<void(Shell&)>> batch;
  {
    std::lock_guard lock(mu_);
    // Swapped out so the lock is not held while jobs run; jobs posted meanwhile wait for the next
    // dispatch.
    batch.swap(jobs_);
  }
  for (auto& job : batch) {
    // Jobs still in the batch after the window has gone are skipped, not run.
    if (alive_) job(*this);
  }
}

GSourceFuncs Shell::jobSourceFuncs_ = {
    [](GSource* source, gint* timeout) -> gboolean {
      *timeout = -1;
      return reinterpret_cast<JobSource*>(source)->shell->HasJobs();
    },
    [](GSource* source) -> gboolean { return reinterpret_cast<JobSource*>(source)->shell->HasJobs(); },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
      reinterpret_cast<JobSource*>(source)->shell->RunJobs();
      // Stays attached until Finish destroys it.
      return G_SOURCE_CONTINUE;
    },
    nullptr,
    nullptr,
    nullptr,
};

// ---- Context ----

void Shell::Emit(const std::string& name, const base::Json& payload) {
  // Only a Push that reports a needed delivery posts a Flush, so a burst of events leaves a single
  // pending Flush.
  if (events_.Push(EncodeEvent(name, payload))) Post([](Shell& s) { s.Flush(); });
}

void Shell::Quit() {
  Post([](Shell& s) { s.RequestClose(); });
}

void Shell::Present() {
  Post([](Shell& s) {
    // Deiconified first, so a minimised window is restored before it is raised.
    gtk_window_deiconify(GTK_WINDOW(s.window_));
    gtk_window_present(GTK_WINDOW(s.window_));
  });
}

base::Result<std::string> Shell::OpenFile(const std::string& title, const std::string& filterName,
                                          const std::string& pattern) {
  // The caller's text is made valid UTF-8 before it reaches GTK.
  return RunDialog({GTK_FILE_CHOOSER_ACTION_OPEN, base::utf8::Sanitize(title), base::utf8::Sanitize(filterName),
                    base::utf8::Sanitize(pattern), ""});
}

base::Result<std::string> Shell::SaveFile(const std::string& proposedName) {
  // A proposed name may carry a device's text: it must not lead into another
  // folder, and the dialog reads only UTF-8.
  std::string name;
  for (char c : base::utf8::Sanitize(proposedName)) {
    // For example "../a/b.txt" becomes ".._a_b.txt".
    bool unsafe = c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    name += unsafe ? '_' : c;
  }
  return RunDialog({GTK_FILE_CHOOSER_ACTION_SAVE, "", "", "", name});
}

void Shell::OpenURL(const std::string& url) { OpenInBrowser(url); }

// ---- Window ----

void Shell::Build() {
  jobSource_ = g_source_new(&jobSourceFuncs_, sizeof(JobSource));
  // The shell pointer is set before attaching, because prepare may read it from the next loop
  // iteration on.
  reinterpret_cast<JobSource*>(jobSource_)->shell = this;
  g_source_attach(jobSource_, nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_default_size(window, options_.width, options_.height);
  GdkGeometry geometry{};
  geometry.min_width = options_.minWidth;
  geometry.min_height = options_.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  SetIcon(window, options_.iconPng);

  GtkCssProvider* css = gtk_css_provider_new();
  std::string rules = WindowCss(options_);
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // An ephemeral context: the page is ours and nothing of it is kept on disk.
  web_ = webkit_web_context_new_ephemeral();
  // The scheme is registered on the context before any view loads from it.
  RegisterPageScheme(web_, options_.resourcePrefix, options_.contentSecurityPolicy);

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-received::kr4", G_CALLBACK(OnScriptMessage), this);
  // The handler name matches the signal's "kr4" detail connected above.
  webkit_user_content_manager_register_script_message_handler(content_, "kr4");
  std::string shim = BridgeScript(OperationNames(options_));
  // The bridge goes into the top frame before any page script runs; the extra script runs once the
  // document has been parsed.
  WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (!options_.extraUserScript.empty()) {
    WebKitUserScript* extra =
        webkit_user_script_new(options_.extraUserScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, extra);
    webkit_user_script_unref(extra);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.developerTools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.developerTools);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is flat and mostly still: drawn without the compositor, a small
  // change repaints only what changed instead of compositing the whole view
  // again (on a desktop without a GPU that costs several percent of a core
  // per redraw a second).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", content_,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  GdkRGBA background{options_.background.r / 255.0, options_.background.g / 255.0, options_.background.b / 255.0,
                     options_.background.a / 255.0};
  // The window's background colour, scaled from 0–255 to 0–1.
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroyed), this);
  // Set only once everything is wired, so jobs and hand-overs before this point are skipped or
  // refused.
  alive_ = true;
  // Loading starts WebKit's processes, the longest part of the start: they
  // come up while the rest of the start goes on. The page comes with its
  // load, its policy in its head, rather than asked for by the web process
  // once it is up; its scripts and a reload come through the page's scheme.
  LoadPage();
}

void Shell::LoadPage() {
  std::string index = std::string(kPageOrigin) + "index.html";
  // Loaded with index.html on the page origin as its address, so it shares its origin with the
  // files the scheme serves.
  webkit_web_view_load_html(view_, PageHtml().c_str(), index.c_str());
}

std::string Shell::PageHtml() const {
  // Run has made sure the bundle holds the page before the window is built.
  std::string path = options_.resourcePrefix + "/index.html";
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // Without the resource, the page is only the policy's meta element.
  if (bytes == nullptr) return WithPolicy("", options_.contentSecurityPolicy);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string html = WithPolicy(std::string_view(data, size), options_.contentSecurityPolicy);
  g_bytes_unref(bytes);
  return html;
}

void Shell::Start() {
  if (options_.onStartup) {
    // The start hook runs on its own thread, counted in threads_, while the window shows.
    Spawn([](Shell& s) { Guarded("the start hook", [&] { s.options_.onStartup(s); }); });
  }
  gtk_widget_show_all(window_);
  // Once nothing else is waiting, while the web process starts.
  prepareSource_ = g_idle_add_full(G_PRIORITY_LOW, PrepareMessages, this, nullptr);
}

// The page's messages reach this process as script values: WebKit reads the
// first one into a JavaScript context of its own that it sets up then, which
// held up the page's first call by tens of milliseconds. Asking for that
// context sets it up at once.
gboolean Shell::PrepareMessages(gpointer self) {
  auto* s = static_cast<Shell*>(self);
  // Cleared because returning G_SOURCE_REMOVE ends the source, so StopPreparing must not remove it
  // again.
  s->prepareSource_ = 0;
  if (s->view_ != nullptr) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    (void)webkit_web_view_get_javascript_global_context(s->view_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return G_SOURCE_REMOVE;
}

void Shell::StopPreparing() {
  if (prepareSource_ != 0) g_source_remove(prepareSource_);
  prepareSource_ = 0;
}

void Shell::Discard() {
  if (window_ != nullptr) {
    // Handlers are disconnected first, so destroying the window does not run OnDestroy.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  Finish();
}

bool Shell::TakeHandover(SecondStart start) {
  // False once the window is gone or closing, so the start is not taken.
  if (!alive_ || closeAllowed_) return false;
  if (options_.onSecondInstance) {
    Spawn([start = std::move(start)](Shell& s) {
      Guarded("the second-start hook", [&] { s.options_.onSecondInstance(s, start); });
    });
  }
  return true;
}

void Shell::Finish() {
  alive_ = false;
  StopPreparing();
  // Queued jobs are swapped out under the lock and destroyed when this function returns, never
  // run.
  std::deque<std::function<void(Shell&)>> dropped;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    dropped.swap(jobs_);
  }
  // Wakes RunDialog callers, which see ended_ and return an error.
  cv_.notify_all();
  if (jobSource_ != nullptr) {
    g_source_destroy(jobSource_);
    g_source_unref(jobSource_);
    jobSource_ = nullptr;
  }
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  if (web_ != nullptr) {
    g_object_unref(web_);
    web_ = nullptr;
  }
  {
    std::unique_lock lock(mu_);
    // Waits at most kThreadsAtEnd; threads still running after that keep the Shell alive through
    // their shared_ptr.
    cv_.wait_for(lock, kThreadsAtEnd, [this] { return threads_ == 0; });
  }
  calls_.Close();
}

// ---- Calls and events ----

void Shell::OnMessage(const std::string& text) {
  auto message = ParseMessage(text);
  if (!message) return;
  // A ready message records which document listens; events are only ever sent to that document.
  if (message->ready) {
    readyDoc_ = message->doc;
    // Already on the GTK thread, so the flush runs directly instead of through Post.
    if (events_.SetReady(true)) Flush();
    return;
  }
  auto op = options_.operations.find(message->op);
  if (op == options_.operations.end()) {
    Settle(message->doc, message->id, CallResult{nullptr, base::Sprintf("unknown operation %q", message->op)});
    return;
  }
  // handler refers into options_.operations, which lives as long as the Shell that the call holds.
  RunCall([doc = message->doc, id = message->id, args = std::move(message->args), &handler = op->second](Shell& s) {
    CallResult result = RunHandler(handler, args);
    // The result goes back to the GTK thread for Settle, since Evaluate uses the view.
    s.Post([doc, id, result = std::move(result)](Shell& shell) { shell.Settle(doc, id, result); });
  });
}

void Shell::Settle(const std::string& doc, std::int64_t id, const CallResult& result) {
  Evaluate(SettleScript(doc, id, result));
}

void Shell::Flush() {
  std::vector<std::string> batch = events_.Take();
  // Take ends the pending delivery even when it returns nothing.
  if (batch.empty() || readyDoc_.empty()) return;
  Evaluate(EmitScript(readyDoc_, batch));
}

void Shell::Evaluate(const std::string& script) {
  // Once the view has gone, scripts are dropped.
  if (view_ == nullptr) return;
  // No callback: the result of the script is never read.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// ---- The page's web process ----

void Shell::OnPageEnded(WebKitWebProcessTerminationReason reason) {
  if (view_ == nullptr || closeAllowed_) return;
  const char* why = "ended";
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      why = "crashed";
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      why = "went over its memory limit";
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      why = "was ended by the program";
      break;
  }
  gint64 now = g_get_monotonic_time();
  // A crash at least kSteadyPageUs after the last reload starts the count again, so only crashes
  // in quick succession reach the limit.
  if (pageReloads_ > 0 && now - pageReloadedAt_ >= kSteadyPageUs) pageReloads_ = 0;
  // After kPageReloads reloads in a row, the next crash shows the failure text instead, counted as
  // pageReloads_ + 1.
  if (pageReloads_ >= kPageReloads) {
    Log(base::Sprintf("ERROR the page's web process %s, %d times in a row; the page is not loaded again", why,
                      pageReloads_ + 1));
    ShowPageFailure(
        base::Sprintf("The page of this window stopped working: its web process %s, %d times in a row.\n"
                      "Close the window and start the program again. The program's log has the details.",
                      why, pageReloads_ + 1));
    return;
  }
  ++pageReloads_;
  pageReloadedAt_ = now;
  Log(base::Sprintf("ERROR the page's web process %s; loading the page again (%d of %d)", why, pageReloads_,
                    kPageReloads));
  LoadPage();
}

void Shell::ShowPageFailure(const std::string& text) {
  // The view goes: nothing is sent to the page from now on.
  g_signal_handlers_disconnect_by_data(view_, this);
  // The label takes the view's place as the window's only child.
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 48);
  gtk_widget_set_margin_end(label, 48);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "label { color: #e8ecf4; font-size: 120%; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), label);
  gtk_widget_show(label);
}

void Shell::Log(const std::string& line) {
  if (!options_.onLog) return;
  // The log hook is guarded so a throwing hook cannot end the program.
  Guarded("the log hook", [&] { options_.onLog(line); });
}

// ---- Closing ----

void Shell::RequestClose() {
  // One close guard at a time: a close request while the guard runs is ignored.
  if (!alive_ || closeAllowed_ || guardRunning_) return;
  guardRunning_ = true;
  Spawn([](Shell& s) {
    bool keep = false;
    if (s.options_.onBeforeClose) {
      try {
        keep = s.options_.onBeforeClose(s);
      } catch (...) {
        // A throwing onBeforeClose lets the window close.
        keep = false;
      }
    }
    s.Post([keep](Shell& shell) {
      // Cleared on the GTK thread, where RequestClose reads it.
      shell.guardRunning_ = false;
      if (keep) return;
      // Set before the destroy so that OnDeleteEvent lets deletes through and hand-overs and page
      // reloads are refused from here on.
      shell.closeAllowed_ = true;
      gtk_widget_destroy(shell.window_);
    });
  });
}

void Shell::OnDestroy() {
  alive_ = false;
  StopPreparing();
  window_ = nullptr;
  // The view goes with the window (after this handler): nothing it reports reaches us from now on.
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  std::vector<Dialog*> open;
  open.swap(dialogs_);
  // Each open dialog is answered with an error and freed here, since its response will not come.
  for (Dialog* d : open) {
    g_signal_handlers_disconnect_by_data(d->native, d);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(d->native));
    g_object_unref(d->native);
    {
      std::lock_guard lock(mu_);
      d->answer->done = true;
      d->answer->result = base::Error("the window has closed");
    }
    delete d;
  }
  {
    std::lock_guard lock(mu_);
    // Post drops any further jobs, and waiting RunDialog callers wake with an error.
    ended_ = true;
  }
  cv_.notify_all();
  // Returns Run from gtk_main to release the lock and Finish.
  gtk_main_quit();
}

// ---- Dialogs ----

base::Result<std::string> Shell::RunDialog(DialogSpec spec) {
  // A dialog needs the GTK thread to run it, so waiting on that thread would never be answered.
  if (std::this_thread::get_id() == gtkThread_) return base::Error("a file dialog cannot wait on the window's thread");
  auto answer = std::make_shared<DialogAnswer>();
  Post([spec = std::move(spec), answer](Shell& s) { s.ShowDialog(spec, answer); });
  std::unique_lock lock(mu_);
  // cv_ is notified for every answer and every end, so each waiting caller rechecks its own answer
  // and sleeps again if it is not yet done.
  cv_.wait(lock, [&] { return answer->done || ended_; });
  // ended_ without an answer means the dialog job never ran.
  if (!answer->done) return base::Error("the window has closed");
  return answer->result;
}

void Shell::ShowDialog(const DialogSpec& spec, const std::shared_ptr<DialogAnswer>& answer) {
  bool save = spec.action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // An empty title is passed as null.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(spec.title.empty() ? nullptr : spec.title.c_str(),
                                                             GTK_WINDOW(window_), spec.action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, spec.proposedName.c_str());
  } else if (!spec.pattern.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.filterName.c_str());
    gtk_file_filter_add_pattern(filter, spec.pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating filter
  }
  // Kept in dialogs_ so that OnDestroy can end it if the window closes first.
  auto* dialog = new Dialog{this, answer, native};
  dialogs_.push_back(dialog);
  g_signal_connect(native, "response", G_CALLBACK(OnDialogResponse), dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void Shell::OnDialogResponse(GtkNativeDialog* native, gint response, gpointer data) {
  auto* dialog = static_cast<Dialog*>(data);
  base::Result<std::string> result{std::string()};
  // Any other response, such as cancel, gives an empty string as a success.
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
    if (path != nullptr) {
      result = std::string(path);
      g_free(path);
    } else {
      // A choice with no local path is reported as an error.
      result = base::Error("the chosen file is not on this computer");
    }
  }
  dialog->shell->EndDialog(dialog, std::move(result));
}

void Shell::EndDialog(Dialog* dialog, base::Result<std::string> result) {
  // Removed from dialogs_ before it is freed, so OnDestroy never sees it.
  std::erase(dialogs_, dialog);
  g_signal_handlers_disconnect_by_data(dialog->native, dialog);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog->native));
  g_object_unref(dialog->native);
  {
    std::lock_guard lock(mu_);
    dialog->answer->done = true;
    dialog->answer->result = std::move(result);
  }
  cv_.notify_all();
  delete dialog;
}

// ---- Signals ----

gboolean Shell::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  // Once the guard has allowed closing, the delete goes ahead; otherwise it is held and the guard
  // decides.
  if (s->closeAllowed_) return FALSE;
  s->RequestClose();
  return TRUE;
}

void Shell::OnDestroyed(GtkWidget*, gpointer self) { static_cast<Shell*>(self)->OnDestroy(); }

void Shell::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A message that is not a string is ignored.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  static_cast<Shell*>(self)->OnMessage(message);
}

gboolean Shell::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Only page addresses load in the view; every other navigation is dropped, not opened
      // elsewhere.
      if (uri != nullptr && IsPageAddress(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Requests for new windows are always refused.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      // Every other decision is left to WebKit's default.
      return FALSE;
  }
}

// No new view is ever made for the page.
GtkWidget* Shell::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void Shell::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  // The page is gone with its process: events wait for the next page, and
  // the page is loaded again once this signal has been handled.
  auto* s = static_cast<Shell*>(self);
  // Cleared at once, on the GTK thread, so nothing is sent to the dead page; the reload decision
  // is posted as a job.
  s->readyDoc_.clear();
  s->events_.SetReady(false);
  s->Post([reason](Shell& shell) { shell.OnPageEnded(reason); });
}

void Shell::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Only a committed load counts: that is when the new document replaces the old one.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document replaces the page: it listens only once it says so.
  auto* s = static_cast<Shell*>(self);
  s->readyDoc_.clear();
  s->events_.SetReady(false);
}

}  // namespace wl
