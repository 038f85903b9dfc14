// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the benchmarks that drive the real commands share: a call that stops the
// program on an error answer, and a save that stops it when it cannot write; no
// case of theirs should give either.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_host.h"
#include "engine/image/image_io.h"

namespace quarvel::bench_commands {

// The answer's JSON value.
inline nlohmann::json call(testing::CommandHost& host, const std::string& name, nlohmann::json args) {
  const Answer answer = host.call(name, std::move(args));
  if (!answer.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer.json.c_str());
    std::exit(1);
  }
  return nlohmann::json::parse(answer.json);
}

inline void save_or_exit(const RgbaImage& image, const std::string& path) {
  if (save_image(image, path)) return;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  std::exit(1);
}

}  // namespace quarvel::bench_commands
