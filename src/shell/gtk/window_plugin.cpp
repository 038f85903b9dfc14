// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/window_plugin.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

// What the page reads of windows and monitors, in physical pixels; the keys in the
// order the page has always had them.
struct PointRecord {
  // Answers the page's window, monitor and webview queries from GTK state. The record structs give
  // the JSON shapes, and the RecordTraits specialisations map their fields to keys for
  // record_json. WindowPlugin::call answers list and the monitor queries itself and sends
  // per-window queries to window_value, which reads one window found by label. WebviewPlugin::call
  // lists each window as a webview of the same label and reports the view's allocation. Lengths
  // are multiplied by a scale factor, except for the cursor position.
  int x = 0;
  int y = 0;
};
struct SizeRecord {
  int height = 0;
  int width = 0;
};
struct MonitorRecord {
  // Left empty when GDK reports no model for the monitor.
  std::optional<std::string> name;
  PointRecord position;
  int scale_factor = 1;
  SizeRecord size;
};
struct WebviewRecord {
  std::string label;
  std::string window_label;
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

template <>
struct RecordTraits<shell::PointRecord> {
  static constexpr std::string_view name = "PointRecord";
  static constexpr auto fields() {
    return std::tuple{required("x", &shell::PointRecord::x), required("y", &shell::PointRecord::y)};
  }
};

template <>
struct RecordTraits<shell::SizeRecord> {
  static constexpr std::string_view name = "SizeRecord";
  static constexpr auto fields() {
    return std::tuple{required("height", &shell::SizeRecord::height), required("width", &shell::SizeRecord::width)};
  }
};

template <>
struct RecordTraits<shell::MonitorRecord> {
  static constexpr std::string_view name = "MonitorRecord";
  static constexpr auto fields() {
    using R = shell::MonitorRecord;
    // The name key may be absent, matching monitor records without a model; scaleFactor is the key
    // for scale_factor.
    return std::tuple{optional("name", &R::name), required("position", &R::position),
                      required("scaleFactor", &R::scale_factor), required("size", &R::size)};
  }
};

template <>
struct RecordTraits<shell::WebviewRecord> {
  static constexpr std::string_view name = "WebviewRecord";
  static constexpr auto fields() {
    return std::tuple{required("label", &shell::WebviewRecord::label),
                      required("windowLabel", &shell::WebviewRecord::window_label)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

namespace {

// A null monitor gives nullopt, which the monitor queries return as a null value. Geometry is
// multiplied by the monitor's scale: a 1920×1080 area at (10,0) with scale 2 becomes position
// (20,0) and size 3840×2160.
std::optional<MonitorRecord> monitor_record(GdkMonitor* m) {
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return MonitorRecord{model ? std::optional<std::string>(model) : std::nullopt,
                       {r.x * scale, r.y * scale},
                       scale,
                       {r.height * scale, r.width * scale}};
}

// Both helpers multiply by the given factor. size_json takes the width first but fills height
// first, to match SizeRecord's field order.
std::string size_json(int w, int h, int scale) { return record_json(SizeRecord{h * scale, w * scale}); }
std::string point_json(int x, int y, int scale) { return record_json(PointRecord{x * scale, y * scale}); }

// A window's answer: its value, or the error that it is not there.
Result<std::string> window_value(ShellWindow* w, const std::string& op, GdkDisplay* display);

}  // namespace

bool WindowPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  // list and the monitor queries need no window label.
  if (op == "list") {
    std::vector<std::string> labels;
    for (const auto& w : app_.windows()) labels.push_back(w->label);
    call.respond(ok_answer(record_json(labels)));
    return true;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (op == "available_monitors") {
    std::vector<std::optional<MonitorRecord>> list;
    // One entry per monitor in GDK's order; a null monitor becomes a null entry.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    call.respond(ok_answer(record_json(list)));
    return true;
  }
  if (op == "primary_monitor") {
    call.respond(ok_answer(record_json(monitor_record(gdk_display_get_primary_monitor(display)))));
    return true;
  }
  if (op == "monitor_from_point") {
    // Either argument may be absent and then counts as 0. Only an argument that fails to read
    // gives an error, and x's error is reported first.
    auto x = optional_plugin_arg<std::int64_t>(call.args, "x");
    auto y = optional_plugin_arg<std::int64_t>(call.args, "y");
    if (!x || !y) {
      call.respond(shell_error_answer(!x ? x.error() : y.error()));
      return true;
    }
    // Values are clamped into int range; for example, 5000000000 becomes INT_MAX (2147483647).
    auto screen = [](std::optional<std::int64_t> v) {
      return static_cast<int>(std::clamp<std::int64_t>(v.value_or(0), INT_MIN, INT_MAX));
    };
    call.respond(
        ok_answer(record_json(monitor_record(gdk_display_get_monitor_at_point(display, screen(*x), screen(*y))))));
    return true;
  }
  // The pointer position is reported with scale 1 and stays (0,0) when there is no seat or
  // pointer.
  if (op == "cursor_position") {
    int x = 0, y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_device_get_position(pointer, nullptr, &x, &y);
    call.respond(ok_answer(point_json(x, y, 1)));
    return true;
  }

  // Only these names go on to a window lookup; any other operation returns false and is left
  // unhandled.
  static const char* const known[] = {"current_monitor", "inner_position", "outer_position",
                                      "inner_size",      "outer_size",     "scale_factor",
                                      "theme",           "title",          "is_always_on_top",
                                      "is_closable",     "is_decorated",   "is_enabled",
                                      "is_focused",      "is_fullscreen",  "is_maximizable",
                                      "is_maximized",    "is_minimizable", "is_minimized",
                                      "is_resizable",    "is_visible",     "internal_toggle_maximize"};
  bool offered = false;
  for (const char* k : known) offered = offered || op == k;
  if (!offered) return false;
  auto label = optional_plugin_arg<std::string>(call.args, "label");
  if (!label) {
    call.respond(shell_error_answer(label.error()));
    return true;
  }
  // A missing label means the calling window, taken from call.origin.window.
  auto value = window_value(app_.window(label->value_or(call.origin.window)), op, display);
  call.respond(value ? ok_answer(std::move(*value)) : shell_error_answer(value.error()));
  return true;
}

namespace {

// A null w gives an invalid-parameter error. Before the window is realised, gdk is null: state is
// empty, positions and frame extents report 0, and current_monitor answers null.
Result<std::string> window_value(ShellWindow* w, const std::string& op, GdkDisplay* display) {
  if (!w) return fail(AppError::invalid_parameter("window not found"));
  GtkWindow* win = GTK_WINDOW(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  int scale = gtk_widget_get_scale_factor(w->window);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  if (op == "current_monitor")
    return gdk ? record_json(monitor_record(gdk_display_get_monitor_at_window(display, gdk))) : null_json();
  if (op == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return point_json(x, y, scale);
  }
  // Frame extents include the decorations, unlike inner_position, which is the origin of the
  // client area.
  if (op == "outer_position" || op == "outer_size") {
    GdkRectangle r{};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    return op == "outer_size" ? size_json(r.width, r.height, scale) : point_json(r.x, r.y, scale);
  }
  // The inner size is the view's allocation, not the window's.
  if (op == "inner_size")
    return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)),
                     gtk_widget_get_allocated_height(GTK_WIDGET(w->view)), scale);
  if (op == "scale_factor") return record_json(scale);
  if (op == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return record_json(std::string(dark ? "dark" : "light"));
  }
  if (op == "title") {
    const char* t = gtk_window_get_title(win);
    return record_json(std::string(t ? t : ""));
  }
  // The toggle changes the window and answers null.
  if (op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    return null_json();
  }
  // The remaining operations are flags; is_minimizable always answers true.
  bool flag = false;
  if (op == "is_always_on_top")
    flag = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  else if (op == "is_closable")
    flag = gtk_window_get_deletable(win);
  else if (op == "is_decorated")
    flag = gtk_window_get_decorated(win);
  else if (op == "is_enabled")
    flag = gtk_widget_get_sensitive(w->window);
  else if (op == "is_focused")
    flag = gtk_window_is_active(win);
  else if (op == "is_fullscreen")
    flag = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  else if (op == "is_maximizable" || op == "is_resizable")
    flag = gtk_window_get_resizable(win);  // GTK maximizes only resizable windows
  else if (op == "is_minimizable")
    flag = true;
  else if (op == "is_maximized")
    flag = gtk_window_is_maximized(win);
  else if (op == "is_minimized")
    flag = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  else if (op == "is_visible")
    flag = gtk_widget_get_visible(w->window);
  return bool_json(flag);
}

}  // namespace

bool WebviewPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  if (op == "list") {
    std::vector<WebviewRecord> list;
    // Each window holds exactly one view, so a webview's label equals its window's label.
    for (const auto& w : app_.windows()) list.push_back({w->label, w->label});
    call.respond(ok_answer(record_json(list)));
    return true;
  }
  if (op == "internal_toggle_devtools") {
    call.respond(ok_answer(null_json()));  // developer tools are off in this program
    return true;
  }
  if (op != "position" && op != "size") return false;
  auto label = optional_plugin_arg<std::string>(call.args, "label");
  if (!label) {
    call.respond(shell_error_answer(label.error()));
    return true;
  }
  // A missing label falls back to the caller's webview label, which names its window.
  ShellWindow* w = app_.window(label->value_or(call.origin.webview));
  if (!w) {
    call.respond(shell_error_answer("webview not found"));
    return true;
  }
  GtkWidget* view = GTK_WIDGET(w->view);
  int scale = gtk_widget_get_scale_factor(view);
  GtkAllocation a;
  // The allocation is relative to the view's parent, so position is the view's offset inside the
  // window, scaled the same way as size.
  gtk_widget_get_allocation(view, &a);
  call.respond(ok_answer(op == "size" ? size_json(a.width, a.height, scale) : point_json(a.x, a.y, scale)));
  return true;
}

}  // namespace quarvel::shell
