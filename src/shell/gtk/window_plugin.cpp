// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/window_plugin.h"

#include "shell/gtk/shell_app.h"
#include "shell/plugins/plugin_args.h"

namespace quarvel::shell {

using nlohmann::json;

namespace {

json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
              {"scaleFactor", scale}};
}

json size_json(int w, int h, int scale) { return json{{"width", w * scale}, {"height", h * scale}}; }
json point_json(int x, int y, int scale) { return json{{"x", x * scale}, {"y", y * scale}}; }

}  // namespace

bool WindowPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  std::string label = optional_string_arg(call.args, "label").value_or(call.origin.window);
  if (op == "list") {
    json labels = json::array();
    for (const auto& w : app_.windows()) labels.push_back(w->label);
    call.respond(ok_answer(labels));
    return true;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (op == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    call.respond(ok_answer(list));
    return true;
  }
  if (op == "primary_monitor") {
    call.respond(ok_answer(monitor_json(gdk_display_get_primary_monitor(display))));
    return true;
  }
  if (op == "monitor_from_point") {
    int x = call.args.value("x", 0), y = call.args.value("y", 0);
    call.respond(ok_answer(monitor_json(gdk_display_get_monitor_at_point(display, x, y))));
    return true;
  }
  if (op == "cursor_position") {
    int x = 0, y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    call.respond(ok_answer(point_json(x, y, 1)));
    return true;
  }

  static const char* const known[] = {"current_monitor", "inner_position", "outer_position", "inner_size", "outer_size",
                                      "scale_factor", "theme", "title", "is_always_on_top", "is_closable", "is_decorated",
                                      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                                      "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                                      "internal_toggle_maximize"};
  bool offered = false;
  for (const char* k : known) offered = offered || op == k;
  if (!offered) return false;

  ShellWindow* w = app_.window(label);
  if (!w) {
    call.respond(error_answer_text("window not found"));
    return true;
  }
  GtkWindow* win = GTK_WINDOW(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  int scale = gtk_widget_get_scale_factor(w->window);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  json value;
  if (op == "current_monitor") {
    value = gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
  } else if (op == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    value = point_json(x, y, scale);
  } else if (op == "outer_position") {
    GdkRectangle r{};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    value = point_json(r.x, r.y, scale);
  } else if (op == "inner_size") {
    value = size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)), gtk_widget_get_allocated_height(GTK_WIDGET(w->view)), scale);
  } else if (op == "outer_size") {
    GdkRectangle r{};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    value = size_json(r.width, r.height, scale);
  } else if (op == "scale_factor") {
    value = scale;
  } else if (op == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    value = dark ? "dark" : "light";
  } else if (op == "title") {
    const char* t = gtk_window_get_title(win);
    value = t ? t : "";
  } else if (op == "is_always_on_top") {
    value = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  } else if (op == "is_closable") {
    value = static_cast<bool>(gtk_window_get_deletable(win));
  } else if (op == "is_decorated") {
    value = static_cast<bool>(gtk_window_get_decorated(win));
  } else if (op == "is_enabled") {
    value = static_cast<bool>(gtk_widget_get_sensitive(w->window));
  } else if (op == "is_focused") {
    value = static_cast<bool>(gtk_window_is_active(win));
  } else if (op == "is_fullscreen") {
    value = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  } else if (op == "is_maximizable" || op == "is_resizable") {
    value = static_cast<bool>(gtk_window_get_resizable(win));  // GTK maximizes only resizable windows
  } else if (op == "is_minimizable") {
    value = true;
  } else if (op == "is_maximized") {
    value = static_cast<bool>(gtk_window_is_maximized(win));
  } else if (op == "is_minimized") {
    value = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  } else if (op == "is_visible") {
    value = static_cast<bool>(gtk_widget_get_visible(w->window));
  } else if (op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    value = nullptr;
  }
  call.respond(ok_answer(value));
  return true;
}

bool WebviewPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  if (op == "list") {
    json list = json::array();
    for (const auto& w : app_.windows()) list.push_back(json{{"label", w->label}, {"windowLabel", w->label}});
    call.respond(ok_answer(list));
    return true;
  }
  if (op == "internal_toggle_devtools") {
    call.respond(ok_answer(nullptr));  // developer tools are off in this program
    return true;
  }
  if (op != "position" && op != "size") return false;
  ShellWindow* w = app_.window(optional_string_arg(call.args, "label").value_or(call.origin.webview));
  if (!w) {
    call.respond(error_answer_text("webview not found"));
    return true;
  }
  GtkWidget* view = GTK_WIDGET(w->view);
  int scale = gtk_widget_get_scale_factor(view);
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  call.respond(ok_answer(op == "size" ? size_json(a.width, a.height, scale) : point_json(a.x, a.y, scale)));
  return true;
}

}  // namespace quarvel::shell
