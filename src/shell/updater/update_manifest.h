// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The update manifest that the update server offers:
//   {"version": "1.4.0", "notes": "optional text",
//    "artifacts": [{"target": "linux-x86_64", "url": "https://…/quarvel-1.4.0",
//                   "size": 12345678, "minisig": "the whole text of the .minisig file"}]}
// Unknown members are ignored; only the artefact for this program's target is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "shell/semantic_version.h"

namespace quarvel::shell {

struct UpdateArtifact {
  std::string url;
  std::uint64_t size = 0;
  std::string minisig;
};

struct UpdateManifest {
  std::string version_text;
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<UpdateArtifact> artifact;  // none when the manifest has none for `target`
};

// The artefact target of this build, e.g. "linux-x86_64".
std::string_view update_target();

// Reads a manifest's JSON text, picking the artefact for `target`.
Result<UpdateManifest> parse_update_manifest(std::string_view json_text, std::string_view target);

}  // namespace quarvel::shell
