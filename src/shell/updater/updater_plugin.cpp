// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/updater/updater_plugin.h"

#include <memory>

#include "base/json_write.h"
#include "base/worker_pool.h"

namespace quarvel::shell {

// What a check answers the page about an offered update; `rid` names it for the
// download and install calls that follow.
struct UpdateOfferRecord {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

template <>
struct RecordTraits<shell::UpdateOfferRecord> {
  static constexpr std::string_view name = "UpdateOfferRecord";
  static constexpr auto fields() {
    using R = shell::UpdateOfferRecord;
    return std::tuple{required("rid", &R::rid), required("currentVersion", &R::current_version),
                      required("version", &R::version), optional("notes", &R::notes)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

using nlohmann::json;

std::expected<UpdaterSettings, std::string> updater_settings(const AppConfig& config, std::string program,
                                                             const UpdaterOverrides& overrides) {
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end() || !it->is_object())
    return std::unexpected(std::string("updater plugin: the configuration has no updater entry"));
  const auto& entry = *it;
  auto endpoints = entry.find("endpoints");
  auto pubkey = entry.find("pubkey");
  if (endpoints == entry.end() || !endpoints->is_array() || pubkey == entry.end() || !pubkey->is_string())
    return std::unexpected(std::string("updater plugin: the configuration has no endpoints and pubkey"));
  UpdaterSettings s;
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return std::unexpected(std::string("updater plugin: an endpoint is not a string"));
    s.endpoints.push_back(e.get<std::string>());
  }
  s.pubkey = pubkey->get<std::string>();
  s.package_name = config.package.package_name;
  s.current_version = config.package.version_text;
  s.program = std::move(program);
  if (overrides.endpoint) s.endpoints = {*overrides.endpoint};
  if (overrides.pubkey) s.pubkey = *overrides.pubkey;
  if (overrides.extra_ca_file) s.https.extra_ca_file = *overrides.extra_ca_file;
  return s;
}

bool UpdaterPlugin::init(std::string& error) {
  auto settings = source_();
  if (!settings) {
    error = settings.error();
    return false;
  }
  settings_ = std::move(*settings);
  return true;
}

bool UpdaterPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  if (op != "check" && op != "download" && op != "install" && op != "download_and_install") return false;
  auto respond = std::make_shared<Responder>(std::move(call.respond));
  auto posted = blocking_pool().post([this, op, args = std::move(call.args), respond] {
    (*respond)(op == "check" ? check() : transfer(op, args));
  });
  if (!posted) (*respond)(error_answer_text(posted.error().message));
  return true;
}

Answer UpdaterPlugin::check() {
  auto offer = check_for_update(settings_);
  if (!offer) return error_answer_text(offer.error());
  if (!*offer) return ok_answer(nullptr);
  UpdateOfferRecord record;
  {
    std::lock_guard lock(mutex_);
    record = {next_rid_, settings_.current_version, (*offer)->version, (*offer)->notes};
    pending_.emplace(next_rid_++, Pending{std::move(**offer), std::nullopt});
  }
  return ok_answer_text(record_json(record));
}

Answer UpdaterPlugin::transfer(const std::string& operation, const json& args) {
  auto rid = args.find("rid");
  bool valid = rid != args.end() && (rid->is_number_unsigned() || (rid->is_number_integer() && rid->get<std::int64_t>() >= 0));
  if (!valid)
    return error_answer_text("missing required key rid");
  auto id = rid->get<std::uint64_t>();
  if (busy_.exchange(true)) return error_answer_text("an update is already being downloaded or installed");
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy = false; }
  } release{busy_};

  std::optional<UpdateOffer> offer;
  std::optional<StagedFile> downloaded;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return error_answer_text("no update with handle " + std::to_string(id) + ": check first");
    offer = it->second.offer;
    if (operation == "install") downloaded = std::exchange(it->second.downloaded, std::nullopt);
  }
  if (operation != "install") {
    auto got = download_update(settings_, *offer);
    if (!got) return error_answer_text(got.error());
    downloaded = std::move(*got);
  } else if (!downloaded) {
    return error_answer_text("the update has not been downloaded");
  }
  if (operation == "download") {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(id); it != pending_.end()) it->second.downloaded = std::move(downloaded);
    return ok_answer(nullptr);
  }
  if (auto installed = install_update(settings_, std::move(*downloaded)); !installed)
    return error_answer_text(installed.error());
  std::lock_guard lock(mutex_);
  pending_.erase(id);
  return ok_answer(nullptr);
}

}  // namespace quarvel::shell
