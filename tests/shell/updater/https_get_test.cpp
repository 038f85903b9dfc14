// SPDX-License-Identifier: GPL-3.0-or-later
// The updater's HTTPS fetch against a local server with a certificate authority
// of its own: HTTPS only, redirects included, certificates checked, bodies capped.
#include <gtest/gtest.h>

#include "../../temp_dir.h"
#include "shell/updater/https_get.h"
#include "../test_text.h"
#include "update_server.h"

namespace quarvel::shell {
namespace {

using quarvel::testing::error_of;

using quarvel::testing::UpdateServer;
using quarvel::testing::write_text;

// All tests of the suite share one server, which SetUpTestSuite starts and TearDownTestSuite
// deletes. Files that a test writes under root() stay there for the tests that run after it.
class HttpsGet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new UpdateServer(); }
  static void TearDownTestSuite() { delete server; }
  // These options trust the server's own certificate authority. Without it the server's
  // certificate fails verification, as the case with plain HttpsOptions{} expects.
  static HttpsOptions trusting() {
    HttpsOptions o;
    o.extra_ca_file = server->ca_file();
    return o;
  }
  static inline UpdateServer* server = nullptr;
};

TEST_F(HttpsGet, FetchesOverHttpsAndFollowsHttpsRedirects) {
  write_text(server->root() / "hello.txt", "hello");
  // The ".redirect" file is fetched without its suffix and leads to the address written in it, as
  // the second fetch below expects.
  write_text(server->root() / "moved.redirect", server->url("/hello.txt"));
  EXPECT_EQ(https_get_text(server->url("/hello.txt"), 100, trusting()).value_or("failed"), "hello");
  EXPECT_EQ(https_get_text(server->url("/moved"), 100, trusting()).value_or("failed"), "hello");
  // A body exactly at its cap is whole.
  EXPECT_EQ(https_get_text(server->url("/hello.txt"), 5, trusting()).value_or("failed"), "hello");
}

TEST_F(HttpsGet, RefusesWhatIsNotHttpsOrNotTrusted) {
  write_text(server->root() / "hello.txt", "hello");
  // The redirect target uses plain HTTP, so following it would downgrade the transfer. The fetch
  // must refuse it even though the first hop was HTTPS.
  write_text(server->root() / "downgrade.redirect", "http://127.0.0.1:9/hello.txt");
  // error_part only has to appear somewhere in the error message, not match it whole.
  struct Case {
    std::string url;
    HttpsOptions options;
    std::string error_part;
  } cases[] = {
      {"http://127.0.0.1:9/hello.txt", trusting(), "only HTTPS addresses are allowed"},
      {"ftp://127.0.0.1/hello.txt", trusting(), "only HTTPS addresses are allowed"},
      {server->url("/downgrade"), trusting(), "redirected to an address that is not HTTPS"},
      {server->url("/hello.txt"), HttpsOptions{}, "certificate"},  // its authority is not trusted
      {"https://localhost:" + server->url("").substr(server->url("").rfind(':') + 1) + "/hello.txt", trusting(),
       "localhost"},  // the certificate names 127.0.0.1 only
      {server->url("/missing"), trusting(), "404"},
      {"https://127.0.0.1:9/", trusting(), "failed to fetch https://127.0.0.1:9/"},  // nothing listens
  };
  // Every case uses a body cap of 100 bytes. "hello" fits within it, so each failure comes from
  // the address, trust or transport and never from size.
  for (const Case& c : cases) {
    auto got = https_get_text(c.url, 100, c.options);
    ASSERT_FALSE(got) << c.url;
    EXPECT_NE(got.error().message.find(c.error_part), std::string::npos) << c.url << ": " << got.error().message;
  }
  // A configured authority file that does not exist must be reported as an error of its own,
  // naming the certificate authority.
  HttpsOptions missing_ca = trusting();
  missing_ca.extra_ca_file = (server->dir() / "no-such.pem").string();
  EXPECT_NE(error_of(https_get_text(server->url("/hello.txt"), 100, missing_ca)).find("certificate authority"),
            std::string::npos);
}

TEST_F(HttpsGet, CutsOffALongBodyAndAStalledTransfer) {
  // Refused on its announced length, and while streaming one that announces none.
  write_text(server->root() / "long.txt", std::string(70000, 'x'));
  // The ".nolength" variant is served without an announced length, so the 65536-byte cap must be
  // enforced while the body streams rather than from a header.
  write_text(server->root() / "unannounced.nolength", std::string(70000, 'x'));
  Status got;
  for (const char* path : {"/long.txt", "/unannounced"}) {
    // Counts the bytes passed to the sink, so the check below proves the sink never received more
    // than the cap, for both the announced and the unannounced length.
    std::size_t handed = 0;
    got = https_get(
        server->url(path), 65536,
        [&](std::span<const char> piece) -> Status {
          handed += piece.size();
          return {};
        },
        trusting());
    ASSERT_FALSE(got) << path;
    EXPECT_NE(got.error().message.find("longer than its limit of 65536 bytes"), std::string::npos)
        << got.error().message;
    EXPECT_LE(handed, 65536u);
  }

  // The sink's own failure ends the transfer with its text.
  got = https_get(
      server->url("/long.txt"), 100000, [](std::span<const char>) -> Status { return fail(AppError::io("disk full")); },
      trusting());
  // The sink's own message, "disk full", must reach the caller's error.
  EXPECT_NE(error_of(got).find("disk full"), std::string::npos);

  // The ".stall" file makes the server hold the response. The one-second stall_timeout must end
  // the transfer, and the 1 << 20 = 1048576-byte cap is far above anything sent.
  write_text(server->root() / "slow.stall", "");
  HttpsOptions impatient = trusting();
  impatient.stall_timeout = std::chrono::seconds(1);
  auto slow = https_get_text(server->url("/slow"), 1 << 20, impatient);
  ASSERT_FALSE(slow);
  // A stalled transfer is reported as a general fetch failure, not as a size error.
  EXPECT_NE(slow.error().message.find("failed to fetch"), std::string::npos) << slow.error().message;
}

}  // namespace
}  // namespace quarvel::shell
