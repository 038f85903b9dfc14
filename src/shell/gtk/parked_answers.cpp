/*
 * Keeps answers under random 32-hex-digit ids until take hands each one back once and removes it;
 * park also drops answers parked over a minute ago, under the same mutex as take.
 */
#include "shell/gtk/parked_answers.h"

#include <sys/random.h>

#include <cstdio>

namespace quarvel::shell {

std::string ParkedAnswers::park(ParkedAnswer answer) {
  unsigned char raw[16] = {};
  std::size_t got = 0;
  // Fills all 16 bytes, retrying after any short read or failed call (n <= 0).
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  char id[33];
  // Two hex digits per byte give 32 characters; snprintf's terminator fills id[32].
  for (int i = 0; i < 16; ++i) std::snprintf(id + i * 2, 3, "%02x", raw[i]);
  auto now = std::chrono::steady_clock::now();
  answer.parked_at = now;
  std::lock_guard lock(mutex_);
  // A page that went away never fetches its answers: drop those older than a minute.
  for (auto it = answers_.begin(); it != answers_.end();)
    it = now - it->second.parked_at > std::chrono::minutes(1) ? answers_.erase(it) : std::next(it);
  answers_.emplace(id, std::move(answer));
  return id;
}

// Removes the answer as it returns it, so a second take of the same id returns nothing.
std::optional<ParkedAnswer> ParkedAnswers::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(id);
  if (it == answers_.end()) return std::nullopt;
  ParkedAnswer a = std::move(it->second);
  answers_.erase(it);
  return a;
}

}  // namespace quarvel::shell
