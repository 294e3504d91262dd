// The start-up floor: a bare WebKitGTK window loading one small static page, which the client's cold start
// is measured against. Started by WebKitWebDriver (tests/e2e/startup.test.mjs) it hands its view to the
// automation session; the page marks "sign-in-painted" after its first paint. Started by hand
// (bench/startup.py) it prints "first-message <microseconds since the Unix epoch>" when the page's first
// message arrives, as the client logs its own, and ends. It sets GTK up as the client does (GL kept off where
// the views paint on the CPU), and its "echo" handler answers a message with a set text, the floor of a call
// from the page (bench/bridge_round_trip.mjs).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/gtk/render_policy.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body style='margin:0;background:#141628;color:#eee;font:16px sans-serif'><h1>Welcome Back</h1>"
    "<script>window.webkit.messageHandlers.ipc.postMessage('ready');"
    "requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('sign-in-painted')));"
    "</script></body></html>";

WebKitWebView* view = nullptr;
bool automated = false;
bool stay = false;  // --stay: kept open after the first message (bench/window_memory.py)

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  automated = true;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (automated) return;  // the automation session reads the page's mark instead
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("first-message %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  std::fflush(stdout);
  if (!stay) gtk_main_quit();
}

// The text the "echo" handler answers with: the client answers a call with its reply as one short text, so
// the floor answers with the same text, not with the message object (which costs more to carry back).
std::string echo_reply = "null";

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // {"reply": text} sets the answer of the calls that follow.
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "reply")) {
    JSCValue* text = jsc_value_object_get_property(value, "reply");
    if (jsc_value_is_string(text)) {
      char* chars = jsc_value_to_string(text);
      echo_reply = chars;
      g_free(chars);
    }
    g_object_unref(text);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), echo_reply.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool gl_kept_off = tv::shell::gtk::keep_gtk_off_gl();
  gtk_init(&argc, &argv);
  stay = argc > 1 && std::string_view(argv[1]) == "--stay";
  if (gl_kept_off) g_unsetenv("GDK_GL");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", TRUE, nullptr));
  tv::shell::gtk::apply_render_policy(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
