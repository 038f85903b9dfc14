// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/updater/https_get.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace quarvel::shell {

namespace {

// Shared with both libcurl callbacks through their data pointers. The failure texts record why a
// callback stopped the transfer and are read after curl_easy_perform returns.
struct Transfer {
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  const BodySink* sink = nullptr;
  std::string failure;  // why the body was refused, when it was
  const std::string* extra_ca_file = nullptr;
  std::string ca_failure;
};

std::string too_long_text(std::uint64_t cap) {
  return "the answer is longer than its limit of " + std::to_string(cap) + " bytes";
}

// libcurl's write callback. Its unnamed parameter is the item size, which libcurl fixes at 1, so
// `size` is the piece's byte count.
std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Comparing against cap - received cannot overflow, and received never exceeds cap. With cap
  // 100, 90 received and a 20-byte piece, the piece is refused.
  if (size > t->cap - t->received) {
    t->failure = too_long_text(t->cap);
    return 0;  // stops the transfer
  }
  t->received += size;
  // The sink's error message becomes the transfer's failure text.
  if (auto ok = (*t->sink)(std::span<const char>(data, size)); !ok) {
    t->failure = ok.error().message;
    return 0;
  }
  return size;
}

// Adds the certificates of the extra PEM file to the ones the system trusts.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  // Runs while curl builds the TLS context, and is installed only when an extra file is named.
  auto* t = static_cast<Transfer*>(user);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(t->extra_ca_file->c_str(), "r"), &std::fclose);
  if (!file) {
    t->ca_failure = "cannot read the certificate authority file " + *t->extra_ca_file;
    return CURLE_SSL_CERTPROBLEM;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  // Reads certificates one after another until none is left. A certificate the store does not
  // accept, such as a duplicate, is not counted, and each one read is freed here.
  while (X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  // A file that yields no accepted certificate fails the handshake setup.
  if (added == 0) {
    t->ca_failure = "no certificate in the certificate authority file " + *t->extra_ca_file;
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

// curl_global_init runs once per process, even when first calls race on several threads.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Status https_get(std::string_view url_view, std::uint64_t cap, const BodySink& sink, const HttpsOptions& options) {
  std::string url(url_view);
  if (!url.starts_with("https://")) return fail(AppError::io("refused " + url + ": only HTTPS addresses are allowed"));
  init_curl_once();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(AppError::io("failed to start a transfer"));
  CURL* c = curl.get();
  Transfer t;
  t.cap = cap;
  t.sink = &sink;
  t.extra_ca_file = &options.extra_ca_file;
  // Receives curl's own error text and must outlive curl_easy_perform.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Restricting both the request and its redirects to https makes a redirect to http fail as
  // CURLE_UNSUPPORTED_PROTOCOL, which is reported below in plain words.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Makes an HTTP status of 400 or more a transfer failure rather than a body handed to the sink.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  // Under one byte a second for the whole stall time counts as stalled.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  // Lets curl refuse early when the server announces a length over the cap; on_body enforces the
  // cap when none is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quarvel-updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  if (!options.extra_ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return {};
  // The response code is read even after a failure, so a refused status can be named.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  std::string why;
  // The reasons are tried from most to least specific. A body over the cap stops in on_body and is
  // reported with its limit text rather than as curl's write error.
  if (status >= 400)
    why = "the server answered with HTTP status " + std::to_string(status);
  else if (!t.failure.empty())
    why = t.failure;
  else if (!t.ca_failure.empty())
    why = t.ca_failure;
  else if (rc == CURLE_FILESIZE_EXCEEDED)
    why = too_long_text(cap);
  else if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    why = "redirected to an address that is not HTTPS";
  else
    why = detail[0] ? detail : curl_easy_strerror(rc);
  return fail(AppError::io("failed to fetch " + url + ": " + why));
}

// Collects every piece in memory, so `cap` also bounds the returned string.
Result<std::string> https_get_text(std::string_view url, std::uint64_t cap, const HttpsOptions& options) {
  std::string body;
  auto got = https_get(
      url, cap,
      [&](std::span<const char> piece) -> Status {
        body.append(piece.data(), piece.size());
        return {};
      },
      options);
  if (!got) return fail(got.error());
  return body;
}

}  // namespace quarvel::shell
