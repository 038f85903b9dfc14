#include "commands/args.h"

#include <fmt/format.h>

namespace quarvel {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

namespace args_detail {

const nlohmann::json* find(const CommandRequest& request, std::string_view key) {
  if (!request.args.is_object()) return nullptr;
  auto it = request.args.find(key);
  return it == request.args.end() ? nullptr : &*it;
}

Answer reject(const CommandRequest& request, std::string_view key, std::string_view cause) {
  return shell_error_answer(invalid_args_text(key, request.name, cause));
}

Answer bytes_payload(const CommandRequest& request, std::string_view key) {
  return reject(request, key,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            request.name, key));
}

Answer missing(const CommandRequest& request, std::string_view key) {
  return reject(request, key, fmt::format("command {} missing required key {}", request.name, key));
}

}  // namespace args_detail

}  // namespace quarvel
