// SPDX-License-Identifier: GPL-3.0-or-later
// The updater against a local HTTPS server: which versions it offers, how it
// installs a signed release over the program file, and every release it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <random>

#include "../../temp_dir.h"
#include "shell/updater/minisign.h"
#include "shell/updater/program_launch.h"
#include "shell/updater/updater.h"
#include "shell/updater/updater_plugin.h"
#include "../test_text.h"
#include "update_server.h"

namespace quarvel::shell {
namespace {

using quarvel::testing::base64;
using quarvel::testing::error_of;

namespace fs = std::filesystem;
using nlohmann::json;
using quarvel::testing::read_text;
using quarvel::testing::UpdateServer;
using quarvel::testing::write_text;

// Fills n bytes with the low byte of each mt19937 output. A fixed seed makes the content the same
// on every run, while different seeds give different releases.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Describes one published release. The defaults give a valid release, and each failure case
// changes one field.
struct Release {
  std::string version = "1.4.0";
  std::string key = "release";
  bool legacy = false;
  // When empty, publish uses "quarvel " followed by the version, which is the comment the updater
  // accepts.
  std::string comment;  // default: "quarvel {version}"
  std::string content = random_bytes(200000, 7);
  std::optional<std::string> served;  // what the server hands out, when not the signed content
  std::optional<std::uint64_t> size;  // the manifest's size, when not the served length
  // Edits the .minisig text after signing and before it is put in the manifest.
  std::function<void(std::string&)> tamper_signature;
};

// One server serves the whole suite. Each test keeps its own manifest and program folder, named
// after the test.
class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new UpdateServer(); }
  static void TearDownTestSuite() { delete server; }

  // Tests call this again between cases. It rewrites the program file and its mode and rebuilds
  // settings from scratch, undoing whatever the previous case changed.
  void SetUp() override {
    name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    app_dir = server->dir() / "apps" / name;
    fs::create_directories(app_dir);
    program = app_dir / "quarvel";
    write_text(program, "the running program");
    // Mode 0751 is unusual on purpose. expect_only_the_program checks that an install keeps it.
    fs::permissions(program, fs::perms(0751));
    settings.endpoints = {server->url("/" + name + "/latest.json")};
    settings.pubkey = base64(read_text(server->key("release", ".pub")));
    settings.package_name = "quarvel";
    settings.current_version = "1.3.0";
    settings.program = program;
    settings.https.extra_ca_file = server->ca_file();
  }

  void write_manifest(const json& manifest) { write_text(server->root() / name / "latest.json", manifest.dump()); }

  // Signs the release with minisign, serves it and offers it in the manifest.
  void publish(const Release& r) {
    // The release file itself. The manifest's url points to it, and its signature goes beside it
    // as ".minisig".
    fs::path file = server->root() / name / ("quarvel-" + r.version);
    write_text(file, r.content);
    std::string comment = r.comment.empty() ? "quarvel " + r.version : r.comment;
    ASSERT_EQ(UpdateServer::shell("minisign -S " + std::string(r.legacy ? "-l " : "") + "-s " +
                                  server->key(r.key, ".key").string() + " -m " + file.string() + " -x " +
                                  file.string() + ".minisig -t '" + comment + "' </dev/null"),
              0);
    // The signature is read before the served file may be overwritten. A release with served set
    // is therefore signed over content but hands out different bytes.
    std::string minisig = read_text(file.string() + ".minisig");
    if (r.tamper_signature) r.tamper_signature(minisig);
    if (r.served) write_text(file, *r.served);
    // The manifest size follows the bytes actually served, unless the release sets its own size.
    std::uint64_t size = r.size.value_or(r.served ? r.served->size() : r.content.size());
    // The first artifact has a numeric url and a foreign target. Publishing tests still expect a
    // successful check, so an entry for another target must not make the manifest fail.
    write_manifest({{"version", r.version},
                    {"notes", "Faster scale detection"},
                    {"pub_date", "2025-01-01T00:00:00Z"},  // unknown members are ignored
                    {"artifacts", json::array({{{"target", "windows-x86_64"}, {"url", 5}},
                                               {{"target", update_target()},
                                                {"url", server->url("/" + name + "/quarvel-" + r.version)},
                                                {"size", size},
                                                {"minisig", minisig}}})}});
  }

  // Runs check, download and install in order, and returns the first error. An empty offer becomes
  // an error, so the caller only has to handle one Status.
  Status update() {
    auto offer = check_for_update(settings);
    if (!offer) return fail(offer.error());
    if (!*offer) return fail(AppError::io("nothing offered"));
    auto downloaded = download_update(settings, **offer);
    if (!downloaded) return fail(downloaded.error());
    return install_update(settings, std::move(*downloaded));
  }

  // The program's folder holds the program and nothing else.
  void expect_only_the_program(const std::string& content) {
    EXPECT_EQ(read_text(program), content);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0751));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app_dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"quarvel"});
  }

  static inline UpdateServer* server = nullptr;
  std::string name;
  fs::path app_dir, program;
  UpdaterSettings settings;
};

// "1.3.1+build.2" counts as newer through its patch number, while "1.3.0+build.9" has the same
// precedence as 1.3.0. "1.3.0-rc.1" is a pre-release of 1.3.0 and therefore older.
TEST_F(Updater, OffersOnlyAVersionNewerThanTheRunningOne) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"1.4.0", true},  {"1.3.1", true},  {"2.0.0-beta.1", true}, {"1.3.1+build.2", true}, {"1.3.0", false},
               {"1.2.9", false}, {"0.9.0", false}, {"1.3.0-rc.1", false},  {"1.3.0+build.9", false}};
  for (const Case& c : cases) {
    // The artifact's url and minisig are dummies. A check alone must not fetch or verify them.
    write_manifest(
        {{"version", c.version},
         {"artifacts",
          json::array({{{"target", update_target()}, {"url", "https://x/q"}, {"size", 1}, {"minisig", "m"}}})}});
    auto offer = check_for_update(settings);
    ASSERT_TRUE(offer) << c.version << ": " << offer.error().message;
    EXPECT_EQ(offer->has_value(), c.offered) << c.version;
    if (offer->has_value()) {
      EXPECT_EQ((*offer)->version, c.version);
    }
  }
  // Nothing for this target: nothing offered.
  write_manifest({{"version", "1.4.0"}, {"artifacts", json::array({{{"target", "windows-x86_64"}}})}});
  // A manifest with no artifact for update_target() is not an error. The check returns a value
  // with no offer in it.
  EXPECT_EQ(check_for_update(settings).value_or(UpdateOffer{}), std::nullopt);
}

TEST_F(Updater, ACheckThatCannotReadAManifestFails) {
  struct Case {
    std::function<void()> arrange;
    const char* error_part;
  } cases[] = {
      {[&] { fs::remove(server->root() / name / "latest.json"); }, "404"},
      {[&] { write_text(server->root() / name / "latest.json", "{\"version\": \"1.4.0\""); }, "not a JSON object"},
      {[&] { write_manifest({{"version", "1.4"}, {"artifacts", json::array()}}); }, "not a semantic version"},
      {[&] { write_manifest({{"version", "1.4.0"}}); }, "missing field `artifacts`"},
      {[&] { write_manifest({{"version", "1.4.0"}, {"artifacts", json::array({{{"target", update_target()}}})}}); },
       "missing field `url`"},
      {[&] { write_text(server->root() / name / "latest.json", std::string((1 << 20) + 1, ' ')); },
       "longer than its limit of 1048576 bytes"},
      {[&] { settings.endpoints = {"http://127.0.0.1:9/latest.json"}; }, "only HTTPS addresses are allowed"},
      {[&] { settings.endpoints = {"https://127.0.0.1:9/latest.json"}; }, "failed to fetch"},
  };
  // The last size case writes (1 << 20) + 1 = 1048577 spaces, one byte over the manifest cap of
  // 1048576.
  for (const Case& c : cases) {
    // Restores the test's own endpoint, because the last two cases replace settings.endpoints.
    SetUp();
    c.arrange();
    auto offer = check_for_update(settings);
    ASSERT_FALSE(offer) << c.error_part;
    EXPECT_NE(offer.error().message.find(c.error_part), std::string::npos) << offer.error().message;
  }
  // A later endpoint answers when an earlier one cannot.
  SetUp();
  write_manifest({{"version", "1.4.0"}, {"artifacts", json::array()}});
  // The unreachable endpoint is placed first, so the check must fall through to the working one.
  settings.endpoints.insert(settings.endpoints.begin(), "https://127.0.0.1:9/latest.json");
  EXPECT_TRUE(check_for_update(settings));
}

TEST_F(Updater, InstallsASignedReleaseOverTheProgramKeepingItsMode) {
  // The release is installed once with each signature form. Seeds 2 and 3 give different contents,
  // so the second install must really replace the first.
  for (bool legacy : {false, true}) {
    SetUp();
    Release r;
    r.legacy = legacy;
    r.content = random_bytes(300000, legacy ? 2 : 3);
    publish(r);
    auto offer = check_for_update(settings);
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->notes, "Faster scale detection");
    auto downloaded = download_update(settings, **offer);
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    // Verified, beside the program, and not executable until it is installed.
    EXPECT_EQ(downloaded->folder().path(), app_dir);
    // The staged file has mode 0600 and the program is still unchanged, so nothing new can run
    // before install_update.
    EXPECT_EQ(fs::status(downloaded->staged_path()).permissions(), fs::perms(0600));
    EXPECT_EQ(read_text(program), "the running program");
    // install_update takes the download by move.
    auto installed = install_update(settings, std::move(*downloaded));
    ASSERT_TRUE(installed) << installed.error().message;
    expect_only_the_program(r.content);
  }
}

TEST_F(Updater, RefusesABadReleaseAndLeavesTheProgramAsItWas) {
  // Builds a tamper_signature that replaces the first occurrence of from. It expects from to be
  // present in the signature text.
  auto replace_in = [](std::string from, std::string to) {
    return [=](std::string& sig) { sig.replace(sig.find(from), from.size(), to); };
  };
  struct Case {
    const char* what;
    std::function<void(Release&)> arrange;
    const char* error_part;
  } cases[] = {
      {"altered content",
       [](Release& r) {
         // The served copy differs at byte 1000 but has the same length, so the size checks pass
         // and only the signature check can refuse it.
         r.served = r.content;
         (*r.served)[1000] ^= 1;
       },
       "the signature does not match the file"},
      {"altered content, legacy signature",
       [](Release& r) {
         // The served bytes are one longer, and the manifest size is raised to match, so the
         // legacy signature is the only thing left to catch the change.
         r.legacy = true;
         r.served = r.content + "x";
         r.size = r.content.size() + 1;
       },
       "the signature does not match the file"},
      {"another key", [](Release& r) { r.key = "other"; }, "made with another key"},
      {"tampered trusted comment",
       [&](Release& r) { r.tamper_signature = replace_in("quarvel 1.4.0", "quarvel 1.4.1"); },
       "trusted comment of the signature has been altered"},
      {"signed for another version", [](Release& r) { r.comment = "quarvel 1.2.0"; }, "is for \"quarvel 1.2.0\""},
      {"not a signature", [](Release& r) { r.tamper_signature = [](std::string& s) { s = "junk"; }; },
       "not a minisign signature"},
      {"truncated",
       [](Release& r) {
         // The manifest announces 200000 bytes but the server hands out 150000, so the download
         // must detect the short body.
         r.served = r.content.substr(0, 150000);
         r.size = r.content.size();
       },
       "150000 bytes long, not 200000"},
      {"longer than announced", [](Release& r) { r.size = r.content.size() - 1; },
       "longer than its limit of 199999 bytes"},
      {"over 512 MiB", [](Release& r) { r.size = (std::uint64_t{512} << 20) + 1; }, "is not allowed"},
      {"empty", [](Release& r) { r.size = 0; }, "is not allowed"},
  };
  // Every bad release must fail and leave the program folder exactly as it was: same content, same
  // mode, and no leftovers.
  for (const Case& c : cases) {
    SetUp();
    Release r;
    c.arrange(r);
    publish(r);
    auto got = update();
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().message.find(c.error_part), std::string::npos) << c.what << ": " << got.error().message;
    expect_only_the_program("the running program");
  }
  // A program folder that cannot take the download.
  SetUp();
  publish(Release{});
  // The program sits in a folder that does not exist, so the download has nowhere to be written
  // beside it.
  settings.program = app_dir / "missing-folder" / "quarvel";
  EXPECT_NE(error_of(update()).find("cannot write the update beside"), std::string::npos);
  expect_only_the_program("the running program");
}

// The plugin's operations through their handles, answered on worker threads.
Answer call_plugin(UpdaterPlugin& plugin, const std::string& operation, json args = json::object()) {
  // Blocks until respond has run, which may happen on a worker thread. This also keeps answer,
  // captured by reference, alive until it is set.
  std::promise<Answer> answer;
  PluginCall call;
  call.command = "updater." + operation;
  call.operation = operation;
  call.args = std::move(args);
  call.respond = [&](Answer a) { answer.set_value(std::move(a)); };
  // plugin.call returns false for an operation it does not handle, as the set_endpoints call below
  // expects.
  EXPECT_TRUE(plugin.call(call));
  return answer.get_future().get();
}

TEST_F(Updater, PluginHandsOutHandlesForTheStepsAfterACheck) {
  Release r;
  publish(r);
  UpdaterPlugin plugin([this] { return settings; });
  auto initialised = plugin.init();
  ASSERT_TRUE(initialised) << initialised.error().message;

  Answer checked = call_plugin(plugin, "check");
  ASSERT_TRUE(checked.ok) << checked.json;
  json record = json::parse(checked.json);
  EXPECT_EQ(record["currentVersion"], "1.3.0");
  EXPECT_EQ(record["version"], "1.4.0");
  EXPECT_EQ(record["notes"], "Faster scale detection");
  // The check hands back a numeric rid. download and install need this rid to find the checked
  // update.
  ASSERT_TRUE(record["rid"].is_number_unsigned());
  json rid = {{"rid", record["rid"]}};

  // Installing a handle that has not been downloaded is refused, and the error text comes as a
  // JSON string.
  EXPECT_EQ(call_plugin(plugin, "install", rid), (Answer{false, "\"the update has not been downloaded\""}));
  EXPECT_EQ(call_plugin(plugin, "download_and_install", {{"rid", 999}}).json,
            "\"no update with handle 999: check first\"");
  EXPECT_EQ(call_plugin(plugin, "download", json::object()).json, "\"missing required key rid\"");
  // Downloading alone leaves the program untouched. Only the install step below replaces it.
  EXPECT_EQ(call_plugin(plugin, "download", rid), (Answer{true, "null"}));
  EXPECT_EQ(read_text(program), "the running program");
  EXPECT_EQ(call_plugin(plugin, "install", rid), (Answer{true, "null"}));
  expect_only_the_program(r.content);

  // The page's road: a fresh check, then download and install in one step.
  SetUp();
  Release next;
  next.version = "1.5.0";
  publish(next);
  record = json::parse(call_plugin(plugin, "check").json);
  EXPECT_EQ(call_plugin(plugin, "download_and_install", {{"rid", record["rid"]}}), (Answer{true, "null"}));
  // The manifest now names the running version 1.3.0. A check that finds nothing newer answers ok
  // with "null".
  write_manifest({{"version", "1.3.0"}, {"artifacts", json::array()}});
  EXPECT_EQ(call_plugin(plugin, "check"), (Answer{true, "null"}));

  PluginCall other;
  other.operation = "set_endpoints";
  EXPECT_FALSE(plugin.call(other));
  // init fails with the error that the settings function returns, using that function's own
  // message.
  UpdaterPlugin broken([]() -> Result<UpdaterSettings> { return fail(AppError::invalid_parameter("no key")); });
  auto refused = broken.init();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no key");
}

TEST(UpdaterSettings, ComeFromTheConfigurationAndTestOverrides) {
  AppConfig config = generated_app_config();
  // With no overrides, the settings are read from the generated configuration's "updater" entry,
  // and program is the path given here.
  auto s = updater_settings(config, "/opt/quarvel/quarvel", {});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->endpoints, config.plugins["updater"]["endpoints"].get<std::vector<std::string>>());
  EXPECT_EQ(s->current_version, "1.3.0");
  EXPECT_EQ(s->package_name, "quarvel");
  EXPECT_EQ(s->program, "/opt/quarvel/quarvel");
  EXPECT_TRUE(s->https.extra_ca_file.empty());
  // The shipped key is a minisign public key.
  EXPECT_TRUE(parse_minisign_public_key(s->pubkey));

  // The overrides are, in order, the endpoint, the public key and the extra certificate-authority
  // file. Each one replaces the configured value.
  s = updater_settings(config, "/p", {"https://127.0.0.1:1/latest.json", "S0VZ", "/tmp/ca.pem"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->endpoints, std::vector<std::string>{"https://127.0.0.1:1/latest.json"});
  EXPECT_EQ(s->pubkey, "S0VZ");
  EXPECT_EQ(s->https.extra_ca_file, "/tmp/ca.pem");

  // A broken entry is refused with the reader's words for what is wrong in it.
  const std::pair<const char*, const char*> broken[] = {
      {R"({"endpoints": "https://a/latest.json", "pubkey": "S0VZ"})",
       "updater plugin: invalid type: string \"https://a/latest.json\", expected a sequence at line 1 column 36"},
      {R"({"endpoints": [1], "pubkey": "S0VZ"})",
       "updater plugin: invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({"endpoints": []})", "updater plugin: missing field `pubkey` at line 1 column 16"},
  };
  for (const auto& [entry, refusal] : broken) {
    config.plugins["updater"] = nlohmann::ordered_json::parse(entry);
    auto refused = updater_settings(config, "/p", {});
    ASSERT_FALSE(refused) << entry;
    EXPECT_EQ(refused.error().message, refusal) << entry;
  }
  // Without an "updater" entry there are no settings, so the call is refused.
  config.plugins.erase("updater");
  EXPECT_FALSE(updater_settings(config, "/p", {}));
}

TEST(ProgramLaunch, RestartsTheRecordedPathWithTheSameArgumentsAndEnvironment) {
  ::setenv("QUARVEL_LAUNCH_TEST", "recorded", 1);
  ProgramLaunch self = record_program_launch();
  // The recorded path comes from /proc/self/exe, so it names the executable even when the program
  // was started through a symlink.
  EXPECT_EQ(self.path, fs::read_symlink("/proc/self/exe").string());
  ASSERT_FALSE(self.args.empty());
  EXPECT_NE(std::find(self.env.begin(), self.env.end(), "QUARVEL_LAUNCH_TEST=recorded"), self.env.end());

  quarvel::testing::TempDir dir;
  fs::path script = dir / "program", out = dir / "out";
  // The script prints its arguments and the variable, each followed by '|'. It writes a temporary
  // file and renames it, so the wait loop below only ever sees complete output.
  write_text(script, "#!/bin/sh\nprintf '%s|' \"$@\" \"$QUARVEL_LAUNCH_TEST\" > " + out.string() + ".tmp\nmv " +
                         out.string() + ".tmp " + out.string() + "\n");
  fs::permissions(script, fs::perms(0755));
  // args[0] is "quarvel" and is not part of "$@", so the output starts with "--a". The environment
  // given here replaces the recorded one, which is why the variable reads "again".
  ProgramLaunch launch{script.string(), {"quarvel", "--a", "b c"}, {"QUARVEL_LAUNCH_TEST=again", "PATH=/usr/bin:/bin"}};
  auto started = start_program(launch);
  ASSERT_TRUE(started) << started.error().message;
  // Waits at most 200 × 25 ms = 5 s for the started program to write its output.
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(read_text(out), "--a|b c|again|");

  launch.path = (dir / "gone").string();
  // A missing path is reported with the operating system's text and error number.
  EXPECT_EQ(error_of(start_program(launch)), "failed to restart: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarvel::shell
