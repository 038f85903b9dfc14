// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/updater/updater_plugin.h"

#include <memory>

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/worker_pool.h"

namespace quarvel::shell {

// What a check answers the page about an offered update; `rid` names it for the
// download and install calls that follow.
struct UpdateOfferRecord {
  // The handle, counted from 1 by UpdaterPlugin::check.
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
};

// The updater's entry of the configuration's plugin settings.
struct UpdaterConfigRecord {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

// The page sees camelCase keys, and "notes" may be absent.
template <>
struct RecordTraits<shell::UpdateOfferRecord> {
  static constexpr std::string_view name = "UpdateOfferRecord";
  static constexpr auto fields() {
    using R = shell::UpdateOfferRecord;
    return std::tuple{required("rid", &R::rid), required("currentVersion", &R::current_version),
                      required("version", &R::version), optional("notes", &R::notes)};
  }
};

template <>
struct RecordTraits<shell::UpdaterConfigRecord> {
  static constexpr std::string_view name = "UpdaterConfigRecord";
  static constexpr auto fields() {
    using R = shell::UpdaterConfigRecord;
    // Both keys must be present in the configuration's updater entry.
    return std::tuple{required("endpoints", &R::endpoints), required("pubkey", &R::pubkey)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

using nlohmann::json;

Result<UpdaterSettings> updater_settings(const AppConfig& config, std::string program,
                                         const UpdaterOverrides& overrides) {
  auto refused = [](std::string_view text) {
    return fail(AppError::invalid_parameter(fmt::format("updater plugin: {}", text)));
  };
  auto it = config.plugins.find("updater");
  // The entry must exist and be a JSON object, and anything else is refused before reading.
  if (it == config.plugins.end() || !it->is_object()) return refused("the configuration has no updater entry");
  // The entry is small and fixed at build time: read from its text by the record's table.
  auto entry = json_read::read_text<UpdaterConfigRecord>(it->dump());
  if (!entry) return refused(entry.error());
  UpdaterSettings s;
  s.endpoints = std::move(entry->endpoints);
  s.pubkey = std::move(entry->pubkey);
  // Package name and version come from the configuration's package details, not from the updater
  // entry.
  s.package_name = config.package.package_name;
  s.current_version = config.package.version_text;
  s.program = std::move(program);
  // An endpoint override replaces the whole list with that single address.
  if (overrides.endpoint) s.endpoints = {*overrides.endpoint};
  if (overrides.pubkey) s.pubkey = *overrides.pubkey;
  if (overrides.extra_ca_file) s.https.extra_ca_file = *overrides.extra_ca_file;
  return s;
}

Status UpdaterPlugin::init() {
  // source_ is asked once here, and settings_ then serves every later check and transfer.
  QV_TRY(settings, source_());
  settings_ = std::move(settings);
  return {};
}

bool UpdaterPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  // Returning false leaves any other operation unanswered by this plugin.
  if (op != "check" && op != "download" && op != "install" && op != "download_and_install") return false;
  // One responder is shared by the queued task and the fallback below, and whichever runs gives
  // the answer.
  auto respond = std::make_shared<Responder>(std::move(call.respond));
  auto posted = blocking_pool().post(
      [this, op, args = std::move(call.args), respond] { (*respond)(op == "check" ? check() : transfer(op, args)); });
  // If the pool refuses the task, the error is answered at once on the calling thread.
  if (!posted) (*respond)(shell_error_answer(posted.error()));
  return true;
}

Answer UpdaterPlugin::check() {
  auto offer = check_for_update(settings_);
  if (!offer) return shell_error_answer(offer.error());
  // No newer version, or none for this target, answers null.
  if (!*offer) return ok_answer(null_json());
  UpdateOfferRecord record;
  {
    std::lock_guard lock(mutex_);
    // Each offer takes the next handle: the first check gets rid 1, the second rid 2, and earlier
    // offers stay in pending_.
    record = {next_rid_, settings_.current_version, (*offer)->version, (*offer)->notes};
    pending_.emplace(next_rid_++, Pending{std::move(**offer), std::nullopt});
  }
  return ok_answer(record_json(record));
}

Answer UpdaterPlugin::transfer(const std::string& operation, const json& args) {
  auto rid = plugin_arg<std::uint64_t>(args, "rid");
  if (!rid) return shell_error_answer(rid.error());
  const std::uint64_t id = *rid;
  // Only one transfer runs at a time. exchange returns the old value, so a call made while it is
  // true fails at once, and Release resets the flag on every return below.
  if (busy_.exchange(true)) return shell_error_answer("an update is already being downloaded or installed");
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy = false; }
  } release{busy_};

  std::optional<UpdateOffer> offer;
  std::optional<StagedFile> downloaded;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end())
      return shell_error_answer("no update with handle " + std::to_string(id) + ": check first");
    // The offer is copied under the lock so that the download runs without holding it.
    offer = it->second.offer;
    // "install" takes the staged file out of its entry. If installing then fails, the entry holds
    // no download and a further install is refused until a new download is made.
    if (operation == "install") downloaded = std::exchange(it->second.downloaded, std::nullopt);
  }
  // "download" and "download_and_install" always fetch afresh, ignoring any download stored
  // earlier.
  if (operation != "install") {
    auto got = download_update(settings_, *offer);
    if (!got) return shell_error_answer(got.error());
    downloaded = std::move(*got);
  } else if (!downloaded) {
    return shell_error_answer("the update has not been downloaded");
  }
  if (operation == "download") {
    std::lock_guard lock(mutex_);
    // If the handle was removed in the meantime, the download is not stored.
    if (auto it = pending_.find(id); it != pending_.end()) it->second.downloaded = std::move(downloaded);
    return ok_answer(null_json());
  }
  if (auto installed = install_update(settings_, std::move(*downloaded)); !installed)
    return shell_error_answer(installed.error());
  std::lock_guard lock(mutex_);
  // After a successful install the handle is forgotten, so later calls that use it fail.
  pending_.erase(id);
  return ok_answer(null_json());
}

}  // namespace quarvel::shell
