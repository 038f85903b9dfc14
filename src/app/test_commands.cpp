// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/test_commands.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/worker_pool.h"
#include "commands/answers.h"

namespace quarvel::app {

namespace {

// A job that no worker could take is answered with the error at once.
void answer_unposted(const Responder& respond, const Status& posted) {
  // A successful post leaves answering to the job, and only a refused one is answered here, so the
  // responder is called once either way.
  if (!posted) respond(error_answer(posted.error()));
}

}  // namespace

bool handle_test_command(CommandRequest& request, AppState& state, shell::ShellApp& shell) {
  // A missing key, or one that is not a non-negative integer (say -1 or 2.5), counts as 0.
  auto count = [&](const char* key) -> std::size_t {
    auto it = request.args.find(key);
    return it != request.args.end() && it->is_number_unsigned() ? it->get<std::size_t>() : 0;
  };
  if (request.name == "qv_test_bytes") {
    std::size_t n = count("size");
    // Held by a shared pointer so that both the queued job and answer_unposted can reach it after
    // the move into post.
    auto respond = std::make_shared<Responder>(std::move(request.respond));
    answer_unposted(*respond, blocking_pool().post([n, respond] {
      std::vector<std::uint8_t> bytes(n);
      // A fixed seed and fixed shifts, so the same size always yields the same bytes; each byte is
      // the low 8 bits of the state.
      std::uint32_t x = 2463534242u;
      for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
      }
      (*respond)(ok_bytes_answer(std::move(bytes)));
    }));
    return true;
  }
  if (request.name == "qv_test_events") {
    std::size_t n = count("count");
    EventSink* events = state.events;
    auto respond = std::make_shared<Responder>(std::move(request.respond));
    answer_unposted(*respond, blocking_pool().post([n, events, respond] {
      // Events {"index":0} to {"index":n-1} go out in order before the answer, whose value is n as
      // a JSON number.
      for (std::size_t i = 0; i < n; ++i) events->emit("qv-test", "{\"index\":" + std::to_string(i) + "}");
      (*respond)(Answer{true, std::to_string(n)});
    }));
    return true;
  }
  if (request.name == "qv_test_dialog_answer") {
    // {operation: "open" | "save", answer}: the chooser's answer from now on, granted
    // as a choice of the user's.
    auto operation = request.args.find("operation");
    if (operation == request.args.end() || !operation->is_string()) {
      request.respond(shell_error_answer("missing required key operation"));
      return true;
    }
    shell.set_scripted_dialog(operation->get<std::string>(), request.args.value("answer", nlohmann::json()));
    request.respond(ok_answer(null_json()));
    return true;
  }
  // Not a test command: the caller goes on to the ordinary dispatcher.
  return false;
}

}  // namespace quarvel::app
