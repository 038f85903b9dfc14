// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/shell_app.h"

#include <cstdlib>

#include "shell/plugins/app_plugin.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/drag_drop.h"
#include "shell/gtk/event_hub.h"
#include "shell/gtk/folder_watch.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/gtk/window_plugin.h"
#include "shell/language_tag.h"
#include "shell/plugins/path_plugin.h"

namespace quarvel::shell {

// Builds and runs the GTK/WebKit shell. build must come first: it initialises GTK, creates the
// router, event hub and folder watch, puts the core plugins ahead of the added ones and
// initialises each plugin, then makes the web context with the user's language and the app scheme.
// run() queues first_event and enters gtk_main. first_event creates the configured windows, calls
// the setup callback, and only then loads each window's page. ShellCallbacks holds the GTK and
// WebKit signal handlers, which reach ShellApp's private members through friendship. windows_ owns
// the windows, and destroy_window ends the loop once the last one is gone.
struct ShellCallbacks {
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_view_close(WebKitWebView*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer data);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
};

namespace {

bool is_own_url(std::string_view uri) {
  std::string origin = std::string(kAppOrigin) + "/";
  return uri.starts_with(origin) || uri == kAppOrigin;
}

}  // namespace

ShellApp::ShellApp(ShellOptions options) : options_(options), launch_(record_program_launch()) {}

ShellApp::~ShellApp() = default;

void ShellApp::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

Status ShellApp::build(ShellContext context) {
  // The context is moved in first because the router, the plugins and the icon below all read from
  // context_, not from the parameter.
  context_ = std::move(context);
  if (!gtk_init_check(nullptr, nullptr))
    return fail(AppError::processing("failed to initialise GTK: cannot open display"));
  router_ = std::make_unique<PluginRouter>(context_.grants, handler_);
  // The event hub exists before the plugins are created because EventPlugin is built from
  // *events_, and FolderWatch reports through it.
  events_ = std::make_unique<EventHub>(*this);
  folder_watch_ = std::make_unique<FolderWatch>(*events_);

  // The shell's own modules come first, then the plugins in registration order.
  std::vector<std::unique_ptr<Plugin>> core;
  core.push_back(std::make_unique<AppPlugin>(context_.config, fmt_shell_version()));
  core.push_back(std::make_unique<EventPlugin>(*events_));
  core.push_back(std::make_unique<WindowPlugin>(*this));
  core.push_back(std::make_unique<WebviewPlugin>(*this));
  core.push_back(std::make_unique<PathPlugin>(context_.config.identifier));
  // Core plugins go ahead of those given to add_plugin. With one added plugin, for example, the
  // order is app, event, window, webview, path, then the added one, and each is initialised and
  // added to the router in that order.
  plugins_.insert(plugins_.begin(), std::make_move_iterator(core.begin()), std::make_move_iterator(core.end()));
  for (auto& plugin : plugins_) {
    QV_CHECK(plugin->init());
    router_->add_plugin(plugin.get());
  }

  // The icon is used only when the span holds exactly 32×32 RGBA pixels (4096 bytes, rowstride
  // 128); any other size is silently ignored. The static GBytes does not copy, so the icon memory
  // must stay valid for as long as the default icon is in use.
  if (context_.window_icon_rgba.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new_static(context_.window_icon_rgba.data(), context_.window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  web_context_ = webkit_web_context_new();
  // The page sorts and formats in the user's language; left alone, WebKit reports
  // "C" under LANG=C.UTF-8, and the page's locale-aware sort puts capitals first.
  const std::string language = user_language_tag();
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(web_context_, languages);
  // register_app_scheme dereferences the asset pointer here, so build requires context.assets to
  // be non-null.
  register_app_scheme(web_context_, *context_.assets);
  // Only a build whose options ask for automation allows it. The signal then names the application
  // to the session and supplies a view for it.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started), this);
  }
  return {};
}

std::string ShellApp::fmt_shell_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

void ShellApp::run() {
  // High priority lets first_event run as soon as the loop starts, ahead of normal idle work. It
  // returns G_SOURCE_REMOVE, so it runs only once.
  g_idle_add_full(G_PRIORITY_HIGH, &ShellApp::first_event, this, nullptr);
  gtk_main();
  // gtk_main returns only after gtk_main_quit, which exit() calls. The process then ends with the
  // code that exit() last stored.
  std::exit(exit_code_);
}

int ShellApp::first_event(void* self) {
  auto* app = static_cast<ShellApp*>(self);
  // Only windows marked create are built; the other entries in the configuration are skipped.
  for (const WindowSettings& w : app->context_.config.windows)
    if (w.create) app->create_window(w);
  // Setup runs before the loop serves any message of the page.
  if (app->setup_) app->setup_(*app);
  for (auto& w : app->windows_) {
    const WindowSettings* settings = nullptr;
    for (const auto& s : app->context_.config.windows)
      if (s.label == w->label) settings = &s;
    std::string url = std::string(kAppOrigin) + "/" + (settings ? settings->url : "index.html");
    webkit_web_view_load_uri(w->view, url.c_str());
  }
  return G_SOURCE_REMOVE;
}

void ShellApp::create_window(const WindowSettings& s) {
  auto w = std::make_unique<ShellWindow>();
  w->label = s.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, s.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(s.width), static_cast<int>(s.height));
  GdkGeometry hints{};
  int mask = 0;
  // The minimum size applies when either bound is set, and the unset one becomes 0. For example,
  // min_width 400 alone gives a minimum of 400×0.
  if (s.min_width || s.min_height) {
    hints.min_width = static_cast<int>(s.min_width.value_or(0));
    hints.min_height = static_cast<int>(s.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  // An unset maximum falls back to G_MAXSHORT (32767). For example, max_height 600 alone leaves
  // the width bounded only by that value.
  if (s.max_width || s.max_height) {
    hints.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_position(win, s.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  // The window moves only when both coordinates are present; a lone x or y is ignored.
  if (s.x && s.y) gtk_window_move(win, static_cast<int>(*s.x), static_cast<int>(*s.y));
  gtk_window_set_resizable(win, s.resizable);
  gtk_window_set_decorated(win, s.decorations);
  gtk_window_set_deletable(win, s.closable);
  gtk_window_set_keep_above(win, s.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, s.skip_taskbar);
  gtk_window_set_focus_on_map(win, s.focus);

  w->content = webkit_user_content_manager_new();
  // The flag is injected at document start into the top frame of every page, so page scripts can
  // read it from their first line.
  if (options_.mark_test_page) {
    WebKitUserScript* script =
        webkit_user_script_new("window.__QUARVEL_TEST__ = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  // Developer tools stay off; the page opens no windows of its own.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
  // is-controlled-by-automation is a construct-only property, so it has to be decided here, when
  // the view is created.
  bool automated = options_.automation && g_getenv("WEBKIT_INSPECTOR_SERVER");
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         w->content, "settings", settings, "is-controlled-by-automation", automated,
                                         nullptr));
  // The view holds its own reference to the settings, so this function's reference is dropped.
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // Both are painted in the page's background from their first frame, so the window
  // never shows a light canvas before the page has drawn itself.
  if (GdkRGBA background; s.background_color && gdk_rgba_parse(&background, s.background_color->c_str())) {
    webkit_web_view_set_background_color(w->view, &background);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + *s.background_color + "; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
      gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  // The raw pointer is taken before the move into windows_, which owns the window from then on.
  // The signal handlers below receive this pointer, so it stays valid until destroy_window erases
  // it.
  ShellWindow* raw = w.get();
  windows_.push_back(std::move(w));
  connect_bridge(*this, *raw);
  if (s.drag_drop_enabled) connect_file_drops(*this, *raw);
  // The app pointer is stored on the GTK window because on_destroy's user data is the ShellWindow,
  // not the app.
  g_object_set_data(G_OBJECT(raw->window), "quarvel-app", this);
  g_signal_connect(raw->window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), raw);
  g_signal_connect(raw->view, "close", G_CALLBACK(ShellCallbacks::on_view_close), raw);
  // decide-policy receives the app and looks the window up from the view. Returning null from
  // create means no extra view is ever made.
  g_signal_connect(raw->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), this);
  g_signal_connect(raw->view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), raw);
  g_signal_connect(raw->view, "create", G_CALLBACK(ShellCallbacks::on_create), nullptr);

  // Maximise and fullscreen are requested before the window is shown, and focus is grabbed only
  // when the window is both focusable and visible.
  if (s.maximized) gtk_window_maximize(win);
  if (s.fullscreen) gtk_window_fullscreen(win);
  if (s.visible) gtk_widget_show_all(raw->window);
  if (s.focus && s.visible) gtk_widget_grab_focus(GTK_WIDGET(raw->view));
}

// A linear search that returns the first match, so a later window with a repeated label is never
// found by label.
ShellWindow* ShellApp::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

ShellWindow* ShellApp::window_of_view(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

// A view that has no URI yet counts as not showing the own page.
bool ShellApp::shows_own_page(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_own_url(uri);
}

void ShellApp::route(std::string name, nlohmann::json args, const CallOrigin& origin, Responder respond) {
  router_->route(std::move(name), std::move(args), origin, std::move(respond));
}

// Later calls only update the code, and gtk_main_quit runs once. For example, exit(1) followed by
// exit(2) ends the process with 2.
void ShellApp::exit(int code) {
  exit_code_ = code;
  if (!ended_) {
    ended_ = true;
    gtk_main_quit();
  }
}

// Subscriptions and folder watches keyed by the label are dropped while w is still valid. Handlers
// whose data is w are disconnected so none can reach the window after the erase below frees it.
void ShellApp::destroy_window(ShellWindow* w) {
  events_->forget_window(w->label);
  folder_watch_->forget(w->label);
  if (w->view) g_signal_handlers_disconnect_by_data(w->view, w);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == w) {
      windows_.erase(it);
      break;
    }
  }
  // The loop ends when the last window has closed.
  if (windows_.empty()) exit(exit_code_);
}

// Runs whenever GTK destroys the window, whether the user closed it or on_view_close did.
void ShellCallbacks::on_destroy(GtkWidget* widget, gpointer data) {
  auto* app = static_cast<ShellApp*>(g_object_get_data(G_OBJECT(widget), "quarvel-app"));
  app->destroy_window(static_cast<ShellWindow*>(data));
}

gboolean ShellCallbacks::on_view_close(WebKitWebView*, gpointer data) {
  // Destroying the GTK window triggers on_destroy and its cleanup. Returning TRUE stops further
  // handling of the close signal.
  gtk_widget_destroy(static_cast<ShellWindow*>(data)->window);
  return TRUE;
}

void ShellCallbacks::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new document starts with no subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A committed load means the previous document is gone, so its folder watches are cleared
    // along with the event subscriptions for this window's label.
    auto* app = static_cast<ShellApp*>(g_object_get_data(G_OBJECT(view), "quarvel-app"));
    app->events().forget_window(static_cast<ShellWindow*>(data)->label);
    app->folder_watch().forget(static_cast<ShellWindow*>(data)->label);
  }
}

// Returning null refuses every request for a new web view, so window.open and links that target a
// new window create nothing.
GtkWidget* ShellCallbacks::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean ShellCallbacks::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<ShellApp*>(data);
  // Response and other decision types return FALSE, which leaves them to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  // Only a same-window navigation within the own origin is allowed. A new-window request is
  // ignored even when its URL is an own URL.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Anything else never loads in the window. A link the user clicked goes to the
  // link opener, which opens it with the system's handler within its URL patterns.
  webkit_policy_decision_ignore(decision);
  // A link click or any user gesture counts as a click; a navigation with neither is simply
  // dropped.
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 webkit_navigation_action_is_user_gesture(action);
  ShellWindow* w = app->window_of_view(view);
  // The URL is forwarded only when the view belongs to a known window that currently shows the own
  // page.
  if (clicked && w && app->shows_own_page(view)) {
    CallOrigin origin;
    origin.local = true;
    origin.window = w->label;
    origin.webview = w->label;
    // The call goes through the router with the window's label as both window and webview and with
    // origin.local set; its answer is discarded.
    app->route("opener.open_url", nlohmann::json{{"url", uri}}, origin, [](Answer) {});
  }
  return TRUE;
}

void ShellCallbacks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<ShellApp*>(data);
  // The session is told the product name and the package version from the configuration.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->config().product_name.c_str());
  const auto& v = app->config().package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(ShellCallbacks::on_automation_view), app);
}

WebKitWebView* ShellCallbacks::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<ShellApp*>(data);
  // The WebDriver session gets the window labelled "main", otherwise the first window, or null
  // when none is open.
  ShellWindow* w = app->window("main");
  if (!w && !app->windows().empty()) w = app->windows().front().get();
  return w ? w->view : nullptr;
}

}  // namespace quarvel::shell
