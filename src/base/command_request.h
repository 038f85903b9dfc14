// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What passes between the shell and the command dispatcher. No GTK here: the
// shell fills a CommandRequest, and answers and events come back through plain
// callables that may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_read.h"

namespace quarvel {

// One answer: `json` is the JSON text of the value on success, and on failure
// the JSON text of the error value (for every error of this system a string).
// A value that is bytes (a preview's PNG, a file's contents) comes as `bytes`
// instead, so that it is never written out as numbers only to be read back.
struct Answer {
  bool ok = false;
  std::string json;
  std::optional<std::vector<std::uint8_t>> bytes = std::nullopt;
  bool operator==(const Answer&) const = default;
};

// Called exactly once, from any thread.
using Responder = std::function<void(Answer)>;

// Sends an event to every window; callable from any thread, in emission order.
// Failures to deliver are ignored.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// The longest request text that is read, checked before it is parsed: parsing a
// hostile gigabyte would take many seconds and several times its size in memory.
// The largest request that the page makes is a whole state document
// (save_workspace_command), whose file is never larger than kDocumentSizeLimit;
// 1 MiB more holds the envelope and the other arguments.
inline constexpr std::size_t kMaxRequestBytes = kDocumentSizeLimit + (std::size_t{1} << 20);

// The refusal of a request text `length` long, "invalid message: …", or nothing when
// it is within `limit` bytes. The length is in bytes, or in `unit`s that are never
// more than its bytes (a page's string in UTF-16 units).
inline std::optional<std::string> oversized_request(std::size_t length, std::string_view unit = "bytes",
                                                    std::size_t limit = kMaxRequestBytes) {
  if (length <= limit) return std::nullopt;
  return fmt::format("invalid message: the request is {} {} long, more than {}, the limit for it", length, unit,
                     size_limit_text(limit));
}

struct CommandRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // normally an object, key-sorted
  bool bytes_payload = false;                      // the call carried raw bytes instead of JSON
  std::string window = "main";
  Responder respond;
};

}  // namespace quarvel
