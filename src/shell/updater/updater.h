// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checking for, downloading and installing a signed update of the program file.
// A check offers only a version newer than the running one; a download lands in
// a private temporary file beside the program and is verified before anything is
// made executable; an install gives it the program file's mode and renames it
// over the program's path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/file_replace.h"
#include "shell/updater/https_get.h"
#include "shell/updater/update_manifest.h"

namespace quarvel::shell {

inline constexpr std::uint64_t kManifestCap = std::uint64_t{1} << 20;    // 1 MiB
inline constexpr std::uint64_t kArtifactCap = std::uint64_t{512} << 20;  // 512 MiB

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, asked in turn
  std::string pubkey;                  // base64 text of a minisign public-key file
  std::string package_name;            // the releases' trusted comments read "{package_name} {version}"
  std::string current_version;         // the running version, e.g. "1.3.0"
  std::filesystem::path program;       // the program file, as recorded at start
  std::string target = std::string(update_target());
  HttpsOptions https;
};

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  UpdateArtifact artifact;
};

// Asks the endpoints in turn until one answers with a manifest. Nothing when that
// manifest offers no version newer than the running one, or none for this target.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

// Downloads and verifies the offer's artefact into a temporary file beside the
// program that only its owner can read and write. On failure nothing is left.
Result<StagedFile> download_update(const UpdaterSettings& settings, const UpdateOffer& offer);

// Gives the downloaded file the program file's mode and renames it over the program.
Status install_update(const UpdaterSettings& settings, StagedFile downloaded);

}  // namespace quarvel::shell
