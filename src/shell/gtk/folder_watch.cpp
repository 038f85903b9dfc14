// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/folder_watch.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/file_replace.h"
#include "base/json_write.h"
#include "base/state_folder.h"
#include "shell/gtk/event_hub.h"

namespace quarvel::shell {

namespace {

// Changes that arrive within this time after the first go out as one event: a save or
// a copy of many files is one refresh of the page's list, not one per file.
constexpr guint kQuietMs = 200;
// Folders followed at most (each costs the system a watch), and paths listed at most
// in one event (beyond them the page reads the whole folder again).
constexpr std::size_t kMaxFolders = 2048;
constexpr std::size_t kMaxPaths = 1000;

// The workspace's state folder, in any case (a folder on a file system that folds
// case is the same folder whatever its letters).
bool is_state_folder(std::string_view name) {
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  return std::ranges::equal(name, kStateDirName, {}, lower, lower);
}

}  // namespace

struct FolderWatch::Watch {
  EventHub& events;
  std::string window;
  std::string folder;
  GFile* root = nullptr;
  std::vector<GFileMonitor*> monitors;
  std::set<std::string> folders;  // relative paths followed ("" for the folder itself)
  std::set<std::string> changed;
  bool overflow = false;
  guint timer = 0;

  Watch(EventHub& hub, std::string w, std::string f)
      : events(hub), window(std::move(w)), folder(std::move(f)), root(g_file_new_for_path(folder.c_str())) {}

  ~Watch() {
    if (timer) g_source_remove(timer);
    for (GFileMonitor* monitor : monitors) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    g_object_unref(root);
  }

  // Follows the folder at `relative` and every real folder below it.
  void follow(const std::string& relative) {
    namespace fs = std::filesystem;
    std::vector<std::string> pending{relative};
    while (!pending.empty() && folders.size() < kMaxFolders) {
      const std::string at = std::move(pending.back());
      pending.pop_back();
      if (!folders.insert(at).second) continue;
      GFile* dir = at.empty() ? G_FILE(g_object_ref(root)) : g_file_resolve_relative_path(root, at.c_str());
      GFileMonitor* monitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
      g_object_unref(dir);
      if (!monitor) continue;
      g_signal_connect(monitor, "changed", G_CALLBACK(&Watch::on_changed), this);
      monitors.push_back(monitor);
      std::error_code ec;
      for (fs::directory_iterator it(fs::path(folder) / at, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_state_folder(name)) continue;
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        pending.push_back(at.empty() ? name : at + "/" + name);
      }
    }
  }

  // The file's path below the folder, or nothing for the folder itself, for a file
  // elsewhere and for the program's own state folder.
  std::optional<std::string> relative_of(GFile* file) const {
    if (!file) return std::nullopt;
    char* text = g_file_get_relative_path(root, file);
    if (!text) return std::nullopt;
    std::string relative = text;
    g_free(text);
    if (is_state_folder(relative.substr(0, relative.find('/')))) return std::nullopt;
    // The file writer's temporaries come and go with every write; the file they
    // become is reported by its own name.
    if (std::string_view(relative).substr(relative.rfind('/') + 1).starts_with(kTemporaryPrefix)) return std::nullopt;
    return relative;
  }

  void note(GFile* file, bool came) {
    auto relative = relative_of(file);
    if (!relative) return;
    if (changed.size() < kMaxPaths)
      changed.insert(*relative);
    else
      overflow = true;
    // A folder that came is followed from now on; what it already holds is reported
    // by the page's next reading of the folder.
    if (came && g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY)
      follow(*relative);
    if (!timer) timer = g_timeout_add(kQuietMs, &Watch::on_quiet, this);
  }

  static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_MOVED_IN: self->note(file, true); break;
      case G_FILE_MONITOR_EVENT_DELETED:
      case G_FILE_MONITOR_EVENT_MOVED_OUT:
      case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT: self->note(file, false); break;
      case G_FILE_MONITOR_EVENT_RENAMED:
        self->note(file, false);
        self->note(other, true);
        break;
      default: break;  // each write's CHANGED is followed by CHANGES_DONE_HINT
    }
  }

  static gboolean on_quiet(gpointer data) {
    auto* self = static_cast<Watch*>(data);
    self->timer = 0;
    OrderedJson payload = OrderedJson::object();
    append_member(payload, "folder", self->folder);
    OrderedJson paths = nullptr;
    if (!self->overflow) {
      paths = OrderedJson::array();
      for (const auto& path : self->changed) paths.push_back(path);
    }
    append_member(payload, "paths", std::move(paths));
    self->changed.clear();
    self->overflow = false;
    self->events.emit_to(self->window, kFolderChangedEvent, to_compact_json(payload));
    return G_SOURCE_REMOVE;
  }
};

FolderWatch::FolderWatch(EventHub& events) : events_(events) {}

FolderWatch::~FolderWatch() = default;

void FolderWatch::watch(const std::string& window, const std::string& folder) {
  auto watch = std::make_unique<Watch>(events_, window, folder);
  watch->follow("");
  watches_[window] = std::move(watch);
}

void FolderWatch::forget(const std::string& window) { watches_.erase(window); }

}  // namespace quarvel::shell
