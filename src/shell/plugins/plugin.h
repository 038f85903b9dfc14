// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plugin or shell module reached from the page as "module.operation".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_request.h"
#include "shell/plugins/grant_table.h"

namespace quarvel::shell {

struct PluginCall {
  std::string command;    // as the page sent it, e.g. "fs.stat"
  std::string operation;  // "stat"
  nlohmann::json args = nlohmann::json::object();
  CallOrigin origin;
  ScopeRecord scope;      // joined scopes of the selected grants and the plugin's global scope
  Responder respond;      // call exactly once, from any thread
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once when the shell is built, in registration order; false (with the
  // reason in `error`) fails the build.
  virtual bool init(std::string& error) {
    (void)error;
    return true;
  }
  // Handles the call (answering now or later); false when the plugin has no such operation.
  virtual bool call(PluginCall& call) = 0;
};

// Answers built from a JSON value, a byte array or an error text.
Answer ok_answer(const nlohmann::json& value);
Answer ok_answer_text(std::string json_text);
Answer ok_answer_bytes(std::vector<std::uint8_t> bytes);
Answer error_answer_text(std::string_view message);

}  // namespace quarvel::shell
