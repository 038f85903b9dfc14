// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One HTTPS GET with libcurl, for the updater: HTTPS only, redirects included,
// certificate and host checks always on, timeouts on connecting and on a stalled
// transfer, and a cap on the body's length.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace quarvel::shell {

struct HttpsOptions {
  std::string extra_ca_file;  // a PEM file of one more trusted certificate authority; empty for none
  std::chrono::seconds connect_timeout{20};
  std::chrono::seconds stall_timeout{30};  // abandoned after this long without a byte
};

// Receives the body piece by piece; an error text stops the transfer with it.
using BodySink = std::function<Status(std::span<const char>)>;

// Fetches `url`, handing at most `cap` bytes of its body to `sink`. A body longer
// than `cap` is cut off and refused, as is an answer with an HTTP error status.
Status https_get(std::string_view url, std::uint64_t cap, const BodySink& sink, const HttpsOptions& options);

// The whole body as text, within `cap` bytes.
Result<std::string> https_get_text(std::string_view url, std::uint64_t cap, const HttpsOptions& options);

}  // namespace quarvel::shell
