// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/drag_drop.h"

#include <optional>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "shell/gtk/event_hub.h"

namespace quarvel::shell {

// Where the pointer is over the window, in the view's pixels.
struct DragPosition {
  int x = 0, y = 0;
};

// The payload of drag-enter and drag-drop: the dragged paths and where.
struct DragPathsEvent {
  std::vector<std::string> paths;
  DragPosition position;
};

// The payload of drag-over.
struct DragOverEvent {
  DragPosition position;
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

template <>
struct RecordTraits<shell::DragPosition> {
  static constexpr std::string_view name = "DragPosition";
  static constexpr auto fields() {
    using R = shell::DragPosition;
    return std::tuple{required("x", &R::x), required("y", &R::y)};
  }
};

template <>
struct RecordTraits<shell::DragPathsEvent> {
  static constexpr std::string_view name = "DragPathsEvent";
  static constexpr auto fields() {
    using R = shell::DragPathsEvent;
    return std::tuple{required("paths", &R::paths), required("position", &R::position)};
  }
};

template <>
struct RecordTraits<shell::DragOverEvent> {
  static constexpr std::string_view name = "DragOverEvent";
  static constexpr auto fields() {
    using R = shell::DragOverEvent;
    return std::tuple{required("position", &R::position)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

namespace {

enum class Want { None, Enter, Drop };

struct DropState {
  ShellApp* app;
  std::string label;
  bool inside = false;     // a drag is over the window
  Want want = Want::None;  // what the pending data request is for
  guint leave_timer = 0;
  int x = 0, y = 0;
};

DragPosition position(const DropState& s) { return {s.x, s.y}; }

// A path that is not UTF-8 reaches the page with its bad bytes replaced.
template <class Payload>
void emit(DropState& s, const char* event, const Payload& payload) {
  s.app->events().emit_to(s.label, event, record_json(payload));
}

void cancel_leave(DropState& s) {
  if (s.leave_timer) g_source_remove(s.leave_timer);
  s.leave_timer = 0;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  cancel_leave(s);
  s.x = x;
  s.y = y;
  if (!s.inside) {
    s.inside = true;
    s.want = Want::Enter;
    GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    if (target != GDK_NONE) gtk_drag_get_data(widget, context, target, time);
  } else {
    emit(s, "drag-over", DragOverEvent{position(s)});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean emit_leave(gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  s.leave_timer = 0;
  s.inside = false;
  emit(s, "drag-leave", std::optional<int>());
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before every drop: wait briefly and let a drop cancel it.
  cancel_leave(s);
  s.leave_timer = g_timeout_add(50, emit_leave, &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  cancel_leave(s);
  s.x = x;
  s.y = y;
  s.want = Want::Drop;
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == GDK_NONE) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    s.inside = false;
    emit(s, "drag-drop", DragPathsEvent{{}, position(s)});
    return TRUE;
  }
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  Want want = s.want;
  s.want = Want::None;
  if (want == Want::Enter) {
    emit(s, "drag-enter", DragPathsEvent{paths, position(s)});
  } else if (want == Want::Drop) {
    s.inside = false;
    gtk_drag_finish(context, TRUE, FALSE, time);
    // Dropping is choosing: the page may read each dropped file, and a dropped folder
    // with everything below it, and the commands may rewrite them. Paths only dragged
    // over the window grant nothing.
    for (const std::string& p : paths) {
      const bool folder = g_file_test(p.c_str(), G_FILE_TEST_IS_DIR);
      s.app->path_grants().grant(p, folder ? PathGrants::Reach::AndBelow : PathGrants::Reach::Exactly,
                                 kReadAccess | kEditAccess);
    }
    emit(s, "drag-drop", DragPathsEvent{std::move(paths), position(s)});
  }
}

}  // namespace

void connect_file_drops(ShellApp& app, ShellWindow& window) {
  auto* state = new DropState{&app, window.label};
  g_object_set_data_full(G_OBJECT(window.view), "quarvel-drops", state, [](gpointer p) {
    auto* s = static_cast<DropState*>(p);
    cancel_leave(*s);
    delete s;
  });
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  GtkWidget* view = GTK_WIDGET(window.view);
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  // Connected before the web view's own handlers, and returning TRUE, so the page
  // never navigates to a dropped file.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace quarvel::shell
