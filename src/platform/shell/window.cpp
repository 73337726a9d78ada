#include "platform/shell/window.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/bridge.h"
#include "platform/shell/page_server.h"

namespace shell {
namespace {

constexpr char kScheme[] = "corvanta";
constexpr char kOrigin[] = "corvanta://localhost/";
constexpr char kMessageHandler[] = "corvanta";

bool IsOwnUri(const char* uri) { return uri != nullptr && g_str_has_prefix(uri, kOrigin); }

// Runs `fn` on the main loop's thread; GTK and WebKit are used only there.
void OnMainThread(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class Window final : public PageSink {
 public:
  explicit Window(const WindowOptions& options)
      : options_(options), bridge_(options.bound, this) {}

  utils::Status Open();

  void DeliverEvents(std::vector<PageEvent> batch) override;
  void SettleCall(int64_t id, bool ok, std::string payload) override;
  void BeginWindowDrag() override;

 private:
  // Calls `body` in the page with `arguments` (a GVariant dictionary) as
  // its variables: data never becomes script text.
  void CallInPage(const char* body, GVariant* arguments);
  void ServeRequest(WebKitURISchemeRequest* request);
  void OnMessage(WebKitJavascriptResult* message);

  const WindowOptions options_;
  Bridge bridge_;
  std::unique_ptr<PageServer> server_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

void Quit() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean OnSignal(gpointer) {
  std::fputs("\nCtrl+C detected. Shutting down...\n", stderr);
  std::fflush(stderr);
  Quit();
  return G_SOURCE_CONTINUE;
}

void Window::CallInPage(const char* body, GVariant* arguments) {
  // WebKit only borrows the arguments: it neither sinks nor frees a
  // floating dictionary, so every event and reply would otherwise stay in
  // memory for good. Own it here and let it go once the call has read it.
  g_variant_ref_sink(arguments);
  // A page of another origin never gets the back end's data.
  if (view_ != nullptr && IsOwnUri(webkit_web_view_get_uri(view_))) {
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          // Fails while the page has not loaded the bridge yet: nothing is
          // queued, so the event or reply is simply lost.
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
        },
        nullptr);
  }
  g_variant_unref(arguments);
}

GVariant* Dict(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
  return g_variant_builder_end(&builder);
}

void Window::DeliverEvents(std::vector<PageEvent> batch) {
  // One string argument for the whole batch: the page parses it once, and
  // one call per run spares its script engine a wrapper (and the garbage)
  // per event. Encoded here, off the main thread.
  OnMainThread([this, text = EncodeEvents(batch)] {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return;
    CallInPage("window.corvanta._ipc.events(batch);",
               Dict({{"batch", g_variant_new_string(text.c_str())}}));
  });
}

void Window::SettleCall(int64_t id, bool ok, std::string payload) {
  OnMainThread([this, id, ok, payload = std::move(payload)]() mutable {
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
      // Error texts can carry bytes from the system; keep them readable.
      gchar* valid = g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size()));
      payload = valid;
      g_free(valid);
    }
    CallInPage("window.corvanta._ipc.settle(id, ok === 1, payload);",
               Dict({{"id", g_variant_new_int64(id)},
                     {"ok", g_variant_new_int32(ok ? 1 : 0)},
                     {"payload", g_variant_new_string(payload.c_str())}}));
  });
}

void Window::BeginWindowDrag() {
  OnMainThread([this] {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer == nullptr) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  });
}

void Window::ServeRequest(WebKitURISchemeRequest* request) {
  PageResponse response;
  if (!IsOwnUri(webkit_uri_scheme_request_get_uri(request))) {
    response.status = 404;
  } else {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    response = server_->Serve(method ? method : "GET", path ? path : "/");
  }
  GBytes* bytes = response.owned.empty()
                      ? g_bytes_new_static(response.body.data(), response.body.size())
                      : g_bytes_new(response.owned.data(), response.owned.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Window::OnMessage(WebKitJavascriptResult* message) {
  if (!IsOwnUri(webkit_web_view_get_uri(view_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  bridge_.HandleMessage(text);
  g_free(text);
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (!IsOwnUri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A file the view cannot show would become a download: refuse it.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// GTK hands the window manager only icons of at most 256 px a side and drops
// a larger one silently, so the window gets the carried image scaled to the
// sizes desktops show.
// The window shows its own background until the web process has drawn the
// page's first frame (a second or more at start): paint it in the web view's
// colour rather than the GTK theme's grey.
void PaintBackground(GtkWidget* window, const GdkRGBA& colour) {
  gchar* rgb = gdk_rgba_to_string(&colour);
  gchar* css = g_strdup_printf("window { background-color: %s; }", rgb);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  g_free(css);
  g_free(rgb);
}

GList* IconSizes(GdkPixbuf* icon) {
  GList* sizes = nullptr;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) {
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, side, side, GDK_INTERP_HYPER))
      sizes = g_list_append(sizes, scaled);
  }
  return sizes;
}

GdkPixbuf* LoadIcon(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

utils::Status Window::Open() {
  // The application id, which names the desktop entry too: docks match the
  // window to its launcher by WM_CLASS (X11) or app id (Wayland).
  g_set_prgname("org.corvanta.Corvanta");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return utils::Unexpected("cannot open display: " + std::string(display ? display : ""));
  }
  // After gtk_init, which would otherwise capitalise the name into the class.
  gdk_set_program_class("org.corvanta.Corvanta");
  g_set_application_name(options_.title.c_str());
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  static const FileTree kNoFiles;
  server_ = std::make_unique<PageServer>(options_.page_files ? *options_.page_files : kNoFiles,
                                         bridge_.HeadScripts());

  std::string data_dir = std::string(g_get_user_data_dir()) + "/Corvanta/webkit";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/Corvanta/webkit";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Window*>(self)->ServeRequest(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message,
                                  gpointer self) { static_cast<Window*>(self)->OnMessage(message); }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const Rgba& bg = options_.background;
  GdkRGBA background = {bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer)
                                                    -> GtkWidget* { return nullptr; }),
                   nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  // The web process links and sets itself up for half a second or more
  // before it asks for the document, on a core of its own: started here,
  // that time runs while this thread builds the window, not after the map.
  // The load's own share of this thread (starting the process) is far
  // shorter than what it saves the page.
  webkit_web_view_load_uri(view_, kOrigin);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
  if (GdkPixbuf* icon = LoadIcon(options_.icon_png)) {
    GList* sizes = IconSizes(icon);
    gtk_window_set_icon_list(GTK_WINDOW(window_), sizes);
    g_list_free_full(sizes, g_object_unref);
    g_object_unref(icon);
  }
  PaintBackground(window_, background);
  // The close button ends the run; the window is never merely hidden.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     Quit();
                     return TRUE;
                   }),
                   nullptr);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_accel_group_connect(accel, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                                         gpointer) -> gboolean {
                                           Quit();
                                           return TRUE;
                                         }),
                                         nullptr, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
  g_object_unref(accel);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_unix_signal_add(SIGINT, OnSignal, nullptr);
  g_unix_signal_add(SIGTERM, OnSignal, nullptr);

  gtk_widget_show_all(window_);
  if (options_.on_startup) {
    auto startup = options_.on_startup;
    Context* ctx = &bridge_;
    if (!RunDetached([startup, ctx] { startup(ctx); }))
      std::fputs("corvanta: no thread for the start-up handler\n", stderr);
  }
  gtk_main();
  return utils::Ok();
}

}  // namespace

utils::Status Run(const WindowOptions& options) {
  // Threads may still use the window's bridge after the loop ends, so the
  // window is never destroyed.
  auto* window = new Window(options);
  return window->Open();
}

}  // namespace shell
