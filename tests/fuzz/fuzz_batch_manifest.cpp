// SPDX-License-Identifier: GPL-3.0-or-later
// The batch manifest's reader on any text. A manifest that reads must come back the
// same after the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "workspace/batch_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = quarvel::read_batch_manifest(text);
  if (!manifest) return 0;
  std::vector<quarvel::BackupEntry> entries;
  for (const auto& [input, backup] : *manifest) entries.push_back({input, backup});
  auto again = quarvel::read_batch_manifest(quarvel::batch_manifest_text(entries));
  if (!again || *again != *manifest) std::abort();
  return 0;
}
