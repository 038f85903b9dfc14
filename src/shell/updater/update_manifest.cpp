// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/updater/update_manifest.h"

#include <nlohmann/json.hpp>

#include "base/json_read.h"

namespace quarvel::json_read {

// Maps the JSON keys "url", "size" and "minisig" to UpdateArtifact's members, for json_read::read.
template <>
struct RecordTraits<shell::UpdateArtifact> {
  static constexpr std::string_view name = "UpdateArtifact";
  static constexpr auto fields() {
    using A = shell::UpdateArtifact;
    return std::tuple{required("url", &A::url), required("size", &A::size), required("minisig", &A::minisig)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

// Chosen at compile time from the build's architecture. It must equal an artefact's "target" text
// exactly to be picked.
std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<UpdateManifest> parse_update_manifest(std::string_view json_text, std::string_view target) {
  using nlohmann::json;
  auto bad = [](std::string why) { return fail(AppError::json("invalid update manifest: " + why)); };
  // With exceptions off, malformed text yields a discarded value instead of throwing, and the next
  // check rejects it.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return bad("not a JSON object");
  UpdateManifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return bad("missing field `version`");
  m.version_text = version->get<std::string>();
  auto parsed = parse_semantic_version(m.version_text);
  if (!parsed) return bad("`version` is not a semantic version: " + m.version_text);
  m.version = *parsed;
  // A null "notes" counts as absent, while any other non-string value is an error.
  if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return bad("`notes` is not a string");
    m.notes = notes->get<std::string>();
  }
  auto artifacts = doc.find("artifacts");
  if (artifacts == doc.end() || !artifacts->is_array()) return bad("missing field `artifacts`");
  // Artefacts for other targets are left unread: their form is no concern of this program.
  for (const json& a : *artifacts) {
    // Entries that are not objects, or that lack a string "target" equal to `target`, are skipped
    // silently.
    if (!a.is_object()) continue;
    auto t = a.find("target");
    if (t == a.end() || !t->is_string() || t->get_ref<const std::string&>() != target) continue;
    auto artifact = json_read::read<UpdateArtifact>(a);
    // A malformed entry for this target fails the whole manifest, and later entries are not tried.
    if (!artifact) return bad("artefact for " + std::string(target) + ": " + artifact.error());
    m.artifact = std::move(*artifact);
    // Only the first matching entry is read, so any later duplicates for the same target are
    // ignored.
    break;
  }
  // With no matching entry `artifact` stays empty, and the manifest is still returned as a
  // success.
  return m;
}

}  // namespace quarvel::shell
