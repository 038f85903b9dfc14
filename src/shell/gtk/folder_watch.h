// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Follows the workspace folder that a window has open, so that its page can keep its
// list of files current: a file monitor on the folder and on each folder below it
// (symbolic links not followed, the program's own state folder left out), whose
// changes go to that window as one "folder-changed" event a moment after the first
// of them. Main thread only.
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quarvel::shell {

class EventHub;

inline constexpr std::string_view kFolderChangedEvent = "folder-changed";

class FolderWatch {
 public:
  explicit FolderWatch(EventHub& events);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Follows `folder` (as the page named it) for `window`, in place of what it followed.
  // The event's payload is {"folder": folder, "paths": [...]}: the paths, relative to
  // the folder with "/" between names, of the entries that came, went or were
  // rewritten; null when there were too many to list.
  void watch(const std::string& window, const std::string& folder);
  // Stops following anything for `window`.
  void forget(const std::string& window);

  struct Watch;

 private:
  EventHub& events_;
  std::map<std::string, std::unique_ptr<Watch>> watches_;
};

}  // namespace quarvel::shell
