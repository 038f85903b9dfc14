// SPDX-License-Identifier: GPL-3.0-or-later
// The argument readers on any request value. The first byte picks the record; the
// rest is JSON text, parsed as the shell parses a request. Whatever the text reader
// accepts from the same text, the request reader must read to the same record (the
// text reader is the stricter: it refuses repeated fields).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/settings_readers.h"
#include "workspace/state_document.h"

namespace {

using namespace quarvel;

template <class T>
void read_both(std::string_view text) {
  nlohmann::json value;
  try {
    value = json_read::parse_json(text);
  } catch (const nlohmann::json::exception&) {
    return;
  }
  auto from_tree = json_read::read<T>(value);
  auto from_text = json_read::read_text<T>(text);
  if (from_text && (!from_tree || !(*from_tree == *from_text))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 13) {
    case 0: read_both<AlphaSettings>(text); break;
    case 1: read_both<MergeSettings>(text); break;
    case 2: read_both<OutlineSettings>(text); break;
    case 3: read_both<BackgroundSettings>(text); break;
    case 4: read_both<PreviewDownscaleSettings>(text); break;
    case 5: read_both<DownscalerSettings>(text); break;
    case 6: read_both<ProcessorSettings>(text); break;
    case 7: read_both<PackerSettings>(text); break;
    case 8: read_both<WorkspaceState>(text); break;
    case 9: read_both<ImageVersion>(text); break;
    case 10: read_both<std::vector<std::string>>(text); break;
    case 11: read_both<std::uint32_t>(text); break;
    default: read_both<std::optional<std::int64_t>>(text); break;
  }
  return 0;
}
