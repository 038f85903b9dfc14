// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The updater plugin: `check`, `download`, `install` and `download_and_install`.
// A check answers null or an update record {rid, currentVersion, version, notes},
// whose handle `rid` names the update in the three steps that follow.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "shell/app_config.h"
#include "shell/plugins/plugin.h"
#include "shell/updater/updater.h"

namespace quarvel::shell {

// Settings that only the test build takes from its environment.
struct UpdaterOverrides {
  std::optional<std::string> endpoint;       // QUARVEL_TEST_UPDATE_ENDPOINT
  std::optional<std::string> pubkey;         // QUARVEL_TEST_UPDATE_PUBKEY
  std::optional<std::string> extra_ca_file;  // QUARVEL_TEST_UPDATE_CA
};

// The settings from the configuration's `updater` entry and package details.
Result<UpdaterSettings> updater_settings(const AppConfig& config, std::string program,
                                         const UpdaterOverrides& overrides);

class UpdaterPlugin final : public Plugin {
 public:
  // Called once, at initialisation, when the configuration is known.
  using SettingsSource = std::function<Result<UpdaterSettings>()>;
  explicit UpdaterPlugin(SettingsSource source) : source_(std::move(source)) {}

  std::string_view name() const override { return "updater"; }
  Status init() override;
  // Answers on a worker of the process's blocking pool: the network never stalls the window.
  bool call(PluginCall& call) override;

 private:
  struct Pending {
    UpdateOffer offer;
    std::optional<StagedFile> downloaded;
  };
  Answer check();
  Answer transfer(const std::string& operation, const nlohmann::json& args);

  SettingsSource source_;
  UpdaterSettings settings_;
  std::mutex mutex_;  // guards pending_ and next_rid_
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_rid_ = 1;
  std::atomic<bool> busy_{false};  // a download or install is under way
};

}  // namespace quarvel::shell
