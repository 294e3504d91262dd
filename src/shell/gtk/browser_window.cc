/*
 * Opens and drives extra browser windows, found by label in a map that only the main thread
 * touches. The public methods pack their work into a closure that on_main runs on the GTK thread
 * while the caller waits for the answer. Creating a window builds a web context, a view and a
 * toplevel, then records the pair in the map. GTK's destroy signal takes the entry out again, so a
 * label can be reused once its window is gone.
 */
#include "shell/gtk/browser_window.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/logging.h"
#include "shell/gtk/host.h"
#include "shell/gtk/render_policy.h"
#include "tray/window_events.h"

namespace tv::shell::gtk {

namespace {

// A main loop that has ended never answers; the command gets this instead of hanging.
constexpr auto kMainThreadLimit = std::chrono::seconds(15);

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `work` on the main thread and returns its result, or `when_unanswered` once the limit has
// passed. Giving up does not cancel the work: it stays queued and may still take effect later, so
// a failed create can yet open its window.
template <class T>
T on_main(std::function<T()> work, T when_unanswered) {
  // The thread that runs the loop must not wait for it: the queued work could not start until the
  // wait gave up.
  if (on_main_thread()) return work();
  // Shared with the queued closure, so that a late set_value still has a live promise after the
  // caller has stopped waiting.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  run_on_main([promise, work = std::move(work)] { promise->set_value(work()); });
  if (answer.wait_for(kMainThreadLimit) != std::future_status::ready) return when_unanswered;
  return answer.get();
}

Status no_answer() { return fail("the window system did not answer"); }

}  // namespace

struct BrowserWindows::Signals {
  struct Closing {
    BrowserWindows* self;
    std::string label;
  };
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* closing = static_cast<Closing*>(data);
    // TRUE tells GTK the event is handled and the window stays; FALSE lets it go on to destroy the
    // window, which leads to on_destroy.
    return tray::main_window_event_handler(closing->self->host_, closing->label,
                                           tray::WindowEventKind::CloseRequested) == tray::CloseVerdict::Prevent;
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* closing = static_cast<Closing*>(data);
    // The map holds plain pointers, so the entry has to go together with the window or later calls
    // would use freed widgets.
    closing->self->windows_.erase(closing->label);
  }
  // Pages in this window open no further windows.
  static WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
};

BrowserWindows::Entry* BrowserWindows::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

bool BrowserWindows::exists(const std::string& label) {
  // A bool has no room for an error, so a main loop that does not answer reads as "no such
  // window".
  return on_main<bool>([this, label] { return find(label) != nullptr; }, false);
}

Result<bool> BrowserWindows::is_visible(const std::string& label) {
  return on_main<Result<bool>>(
      [this, label]() -> Result<bool> {
        auto* entry = find(label);
        if (!entry) return fail("window not found");
        return gtk_widget_get_visible(GTK_WIDGET(entry->window)) != FALSE;
      },
      fail("the window system did not answer"));
}

Status BrowserWindows::focus(const std::string& label) {
  return on_main<Status>(
      [this, label]() -> Status {
        auto* entry = find(label);
        if (!entry) return fail("window not found");
        gtk_window_present(entry->window);
        gtk_widget_grab_focus(GTK_WIDGET(entry->view));
        return {};
      },
      no_answer());
}

Status BrowserWindows::close(const std::string& label) {
  // Success means only that the close was asked for; on_delete may still prevent it.
  return on_main<Status>(
      [this, label]() -> Status {
        auto* entry = find(label);
        if (!entry) return fail("window not found");
        gtk_window_close(entry->window);  // as the close button does: delete-event, then destroy
        return {};
      },
      no_answer());
}

Status BrowserWindows::create(const browser::WindowOptions& options) {
  return on_main<Status>([this, options] { return create_on_main(options); }, no_answer());
}

Status BrowserWindows::create_on_main(const browser::WindowOptions& options) {
  // A second window under the same label would overwrite the first one's entry, and closing either
  // would then erase the entry of the other.
  if (find(options.label)) return fail("a window with the label `" + options.label + "` already exists");

  // Its own memory-only data: nothing of the main window's storage, nothing kept after it closes.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  if (options.proxy) {
    // The null list names no hosts to exempt, so the proxy applies to all of them.
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(options.proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(data);
  if (!context) return fail("cannot create the web context");

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);  // the view holds it
  apply_render_policy(view);
  g_signal_connect(view, "create", G_CALLBACK(Signals::on_create), nullptr);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(options.width), static_cast<int>(options.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(options.min_width);
  hints.min_height = static_cast<int>(options.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The container takes over the view's floating reference, so the view goes when the window is
  // destroyed.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // One record serves both handlers but is freed only with the destroy connection; freeing it from
  // the delete-event connection as well would delete it twice.
  auto* closing = new Signals::Closing{this, options.label};
  g_signal_connect(window, "delete-event", G_CALLBACK(Signals::on_delete), closing);
  g_signal_connect_data(window, "destroy", G_CALLBACK(Signals::on_destroy), closing,
                        [](gpointer data, GClosure*) { delete static_cast<Signals::Closing*>(data); },
                        GConnectFlags(0));
  // Recorded once the destroy handler is connected, so an entry in the map has a handler that will
  // remove it.
  windows_[options.label] = Entry{window, view};

  webkit_web_view_load_uri(view, options.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

Status BrowserWindows::navigate(const std::string& label, const std::string& url) {
  return on_main<Status>(
      [this, label, url]() -> Status {
        auto* entry = find(label);
        if (!entry) return fail("window not found");
        // This only starts the load; the command returns before the page has arrived, and a failed
        // load is not reported here.
        webkit_web_view_load_uri(entry->view, url.c_str());
        gtk_window_present(entry->window);
        gtk_widget_grab_focus(GTK_WIDGET(entry->view));
        return {};
      },
      no_answer());
}

Status BrowserWindows::evaluate(const std::string& label, const std::string& script) {
  return on_main<Status>(
      [this, label, script]() -> Status {
        auto* entry = find(label);
        if (!entry) return fail("window not found");
        // With no callback, the script's result and its exceptions are dropped: success means the
        // script was handed over, not that it ran well.
        webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
      },
      no_answer());
}

Result<std::string> BrowserWindows::current_url(const std::string& label) {
  return on_main<Result<std::string>>(
      [this, label]() -> Result<std::string> {
        auto* entry = find(label);
        if (!entry) return fail("window not found");
        const char* uri = webkit_web_view_get_uri(entry->view);
        if (!uri) return fail("the web view has no address");
        // The address belongs to the view and can change with the next navigation, so it is copied
        // here, before the answer leaves the main thread.
        return std::string(uri);
      },
      fail("the window system did not answer"));
}

}  // namespace tv::shell::gtk
