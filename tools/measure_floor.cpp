// The floor under the program's own figures: the least a GTK window with a
// WebKit view costs on this machine. It opens a window with a web view set
// up like the program's (ephemeral context, no compositor, same background)
// showing a still page of one line of text, and writes to standard output
// "painted <wall ms> <document start wall ms>" once that text has been drawn.
// Then it stays open, doing nothing, until it is ended.
// tools/measure_idle runs it beside the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style=\"background:#101627;color:#e6e9f2;font:15px sans-serif\">"
    "<p id=t>Local devices</p><script>"
    "requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.floor.postMessage("
    "(performance.timeOrigin + performance.now()).toFixed(3) + ' ' + performance.timeOrigin.toFixed(3)), 0));"
    "</script></body></html>";

void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("painted %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main() {
  // As the program runs its window (see wl::Run).
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 820);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(OnMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  GdkRGBA background{16 / 255.0, 22 / 255.0, 39 / 255.0, 1};
  webkit_web_view_set_background_color(view, &background);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
