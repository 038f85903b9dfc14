#pragma once
// Large answers wait here until the page fetches them from /ipc/<id>; each is
// served once. Ids are random, so no other page can guess one.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::shell {

struct ParkedAnswer {
  bool bytes = false;              // raw bytes of a byte-array answer, else JSON text
  std::vector<std::uint8_t> body;
  std::chrono::steady_clock::time_point parked_at;
};

class ParkedAnswers {
 public:
  std::string park(ParkedAnswer answer);  // any thread
  std::optional<ParkedAnswer> take(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, ParkedAnswer> answers_;
};

}  // namespace quarvel::shell
