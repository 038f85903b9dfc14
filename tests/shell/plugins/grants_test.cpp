// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include "shell/app_config.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/glob_match.h"
#include "shell/plugins/plugin_router.h"
#include "../../temp_dir.h"

namespace quarvel::shell {
namespace {

using nlohmann::json;

// The caller that grants are written for: a local page at the program's own URL, with window and
// webview left at their defaults.
CallOrigin own_page() {
  CallOrigin o;
  o.local = true;
  o.url = "quarvel://localhost/index.html";
  return o;
}

// A caller that is not local, used to show that grants for the local page do not extend to it.
CallOrigin remote_page() {
  CallOrigin o;
  o.local = false;
  o.url = "https://example.com/";
  return o;
}

// A function-local static, so the generated table is built once on first use and shared by every
// test below.
const GrantTable& table() {
  static const GrantTable t = generated_grant_table();
  return t;
}

// Also checks that the table has no denied list, no check of the program's own commands, no
// per-entry scopes and an empty fs allow list, so every file path comes from run-time grants.
TEST(GrantTable, HoldsTheConfiguredGrants) {
  // What the page calls and nothing more; file paths are granted at run time alone.
  std::set<std::string> keys;
  std::size_t entries = 0;
  for (const auto& [key, list] : table().allowed) {
    keys.insert(key);
    entries += list.size();
  }
  EXPECT_EQ(keys, (std::set<std::string>{"dialog.open", "dialog.save", "event.listen", "event.unlisten", "fs.read_dir",
                                         "fs.read_file", "fs.stat", "process.restart", "updater.check",
                                         "updater.download_and_install"}));
  // Entry count equals key count: each allowed command has exactly one grant entry.
  EXPECT_EQ(entries, keys.size());
  EXPECT_TRUE(table().denied.empty());
  EXPECT_FALSE(table().check_own_commands);
  EXPECT_TRUE(table().scopes.empty());
  EXPECT_TRUE(table().global_scopes.at("fs").allow.empty());
}

struct GrantCase {
  const char* command;
  bool from_own_page;
  bool allowed;
};

class GrantCheck : public ::testing::TestWithParam<GrantCase> {};

// A refused command also carries the refusal text that the router later sends back to the page,
// quoted as JSON.
TEST_P(GrantCheck, AllowsOnlyGrantedOperationsFromTheOwnPage) {
  const GrantCase& c = GetParam();
  GrantDecision d = check_grant(table(), c.command, c.from_own_page ? own_page() : remote_page());
  EXPECT_EQ(d.allowed, c.allowed) << c.command;
  if (!c.allowed) {
    EXPECT_EQ(d.refusal, std::string("Command ") + c.command + " not allowed by ACL");
  }
}

// Three kinds of case: granted operations from the local page, operations the page never calls
// (including a nonexistent one), and granted operations sent from a remote page.
INSTANTIATE_TEST_SUITE_P(
    Operations, GrantCheck,
    ::testing::Values(GrantCase{"fs.stat", true, true}, GrantCase{"fs.read_dir", true, true},
                      GrantCase{"fs.read_file", true, true}, GrantCase{"dialog.open", true, true},
                      GrantCase{"process.restart", true, true}, GrantCase{"event.listen", true, true},
                      // Operations the page never calls.
                      GrantCase{"fs.write_file", true, false}, GrantCase{"fs.remove", true, false},
                      GrantCase{"fs.mkdir", true, false}, GrantCase{"window.title", true, false},
                      GrantCase{"menu.new", true, false}, GrantCase{"event.emit", true, false},
                      GrantCase{"opener.open_url", true, false}, GrantCase{"app.version", true, false},
                      GrantCase{"window.set_title", true, false}, GrantCase{"window.close", true, false},
                      GrantCase{"window.minimize", true, false}, GrantCase{"process.exit", true, false},
                      GrantCase{"fs.copy_file", true, false}, GrantCase{"fs.rename", true, false},
                      GrantCase{"opener.open_path", true, false}, GrantCase{"nosuch.op", true, false},
                      // Every grant is for the local page: a remote page gets nothing.
                      GrantCase{"fs.stat", false, false}, GrantCase{"event.listen", false, false}));

// Same local URL, but the window and webview labels are "settings": grants are tied to window
// labels, so the call is refused.
TEST(GrantCheck, OtherWindowsAreRefused) {
  CallOrigin o = own_page();
  o.window = "settings";
  o.webview = "settings";
  EXPECT_FALSE(check_grant(table(), "fs.stat", o).allowed);
}

TEST(GrantCheck, JoinsEntryScopesWithTheGlobalScope) {
  GrantTable t;
  t.allowed["opener.open_url"] = {GrantEntry{true, "", {"main"}, {}, 1},
                                  GrantEntry{true, "", {"main"}, {}, std::nullopt}};
  t.scopes[1] = ScopeRecord{{"mailto:*"}, {}};
  t.global_scopes["opener"] = ScopeRecord{{"https://*"}, {"https://bad.example/*"}};
  ScopeRecord opener = check_grant(t, "opener.open_url", own_page()).scope;
  EXPECT_TRUE(scope_allows_url(opener, "https://example.com/a/b?c"));
  EXPECT_TRUE(scope_allows_url(opener, "mailto:someone@example.com"));
  EXPECT_FALSE(scope_allows_url(opener, "https://bad.example/x"));
  // file: and javascript: URLs match no allow pattern, so they are refused though nothing denies
  // them.
  EXPECT_FALSE(scope_allows_url(opener, "file:///etc/passwd"));
  EXPECT_FALSE(scope_allows_url(opener, "javascript:alert(1)"));
  // The file system has no path of its own at build time.
  EXPECT_TRUE(check_grant(table(), "fs.read_dir", own_page()).scope.allow.empty());
}

// In path patterns "*" and "?" stop at '/', while "**" crosses any number of levels; in plain
// patterns "*" crosses '/', and a pattern without wildcards must match the whole text.
TEST(GlobMatch, PathAndPlainPatterns) {
  EXPECT_TRUE(path_glob_match("**", "/any/depth/.hidden/file.png"));
  EXPECT_TRUE(path_glob_match("/a/*.png", "/a/b.png"));
  EXPECT_FALSE(path_glob_match("/a/*.png", "/a/b/c.png"));
  EXPECT_TRUE(path_glob_match("/a/**/c.png", "/a/b/x/c.png"));
  EXPECT_FALSE(path_glob_match("/a/?", "/a//"));
  EXPECT_TRUE(plain_glob_match("main", "main"));
  EXPECT_FALSE(plain_glob_match("main", "main2"));
  EXPECT_TRUE(plain_glob_match("https://*", "https://x/y/z"));
  // Linear time on a pathological pattern.
  EXPECT_FALSE(path_glob_match("**a**a**a**a**a**a**a**b", std::string(4000, 'a')));
}

// A plugin that records its calls and answers "done".
class FakePlugin final : public Plugin {
 public:
  // Named "fs" so that the router sends it every command whose module is fs.
  std::string_view name() const override { return "fs"; }
  // Declining "app_folders" by returning false, before the call is recorded, lets the router
  // answer that the command was not found.
  bool call(PluginCall& call) override {
    if (call.operation == "app_folders") return false;
    calls.push_back(call.command);
    call.respond(ok_answer(json_string_text("done")));
    return true;
  }
  // Command names that reached the plugin and were answered, in order.
  std::vector<std::string> calls;
};

struct Routed {
  std::optional<Answer> answer;
  std::vector<std::string> own;
};

// Reads r.answer right after route returns, so every answer checked here must be delivered
// synchronously; the EXPECT_FALSE catches a second answer for the same call.
Routed route(PluginRouter& router, const std::string& name, const CallOrigin& origin) {
  Routed r;
  router.route(name, json::object(), origin, [&](Answer a) {
    EXPECT_FALSE(r.answer) << "answered twice";
    r.answer = std::move(a);
  });
  return r;
}

// The copy adds grants for "fs.app_folders" and "tray.new", so these calls pass the grant check
// and fail later for another reason.
TEST(PluginRouter, RefusesBeforeAnyPluginCodeRuns) {
  std::vector<std::string> own;
  // The configured table, with two grants for operations that no plugin here offers.
  GrantTable t = table();
  t.allowed["fs.app_folders"] = {GrantEntry{true, "", {"main"}, {}, std::nullopt}};
  t.allowed["tray.new"] = {GrantEntry{true, "", {"main"}, {}, std::nullopt}};
  // The handler for the program's own commands records each name it sees and answers only
  // "get_app_setting"; returning false for any other name leads the router to answer "not found".
  PluginRouter router(t, [&](CommandRequest req) {
    own.push_back(req.name);
    if (req.name != "get_app_setting") return false;
    req.respond(Answer{true, "null"});
    return true;
  });
  FakePlugin fs;
  router.add_plugin(&fs);

  EXPECT_EQ(*route(router, "fs.stat", own_page()).answer, (Answer{true, "\"done\""}));
  EXPECT_EQ(*route(router, "fs.rename", own_page()).answer,
            (Answer{false, "\"Command fs.rename not allowed by ACL\""}));
  EXPECT_EQ(*route(router, "fs.stat", remote_page()).answer, (Answer{false, "\"Command fs.stat not allowed by ACL\""}));
  // Granted, but no such operation: named by its operation.
  EXPECT_EQ(*route(router, "fs.app_folders", own_page()).answer, (Answer{false, "\"Command app_folders not found\""}));
  // Granted module that this shell does not offer.
  EXPECT_EQ(*route(router, "tray.new", own_page()).answer, (Answer{false, "\"Command new not found\""}));
  // Only "fs.stat" reached the plugin: the refused rename and the remote stat never ran plugin
  // code, and app_folders was declined before it was recorded.
  EXPECT_EQ(fs.calls, std::vector<std::string>{"fs.stat"});

  // Own commands need no grant, but only the app's own page may send them.
  EXPECT_EQ(*route(router, "get_app_setting", own_page()).answer, (Answer{true, "null"}));
  EXPECT_EQ(*route(router, "nonexistent_command", own_page()).answer,
            (Answer{false, "\"Command nonexistent_command not found\""}));
  EXPECT_EQ(*route(router, "get_app_setting", remote_page()).answer,
            (Answer{false, "\"Command get_app_setting not allowed by ACL\""}));
  // The remote "get_app_setting" is missing here: it was refused before the handler saw it.
  EXPECT_EQ(own, (std::vector<std::string>{"get_app_setting", "nonexistent_command"}));
}

// The file-system plugin itself, on a small folder that the user chose.
class FsPluginTest : public ::testing::Test {
 protected:
  // The write gives the length explicitly, so the NUL byte inside the literal is written along
  // with the byte after it.
  void SetUp() override {
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "a.png", std::ios::binary).write("\x89PNG\0\xff", 6);
    chosen.grant(dir.string(), PathGrants::Reach::AndBelow, kReadAccess);
  }

  // The scope comes from the generated table and holds no fs paths, so only the run-time grants in
  // chosen decide; the optional is dereferenced, so op must be one the plugin offers.
  Answer run(const char* op, json args) {
    ScopeRecord scope = check_grant(table(), std::string("fs.") + op, own_page()).scope;
    return *run_fs_operation(op, args, scope, FsReach{&chosen, {}});
  }
  // Declared before dir: members are built in declaration order, so the temporary folder already
  // exists when canonical resolves its path.
  testing::TempDir temp_;
  std::filesystem::path dir = std::filesystem::canonical(temp_.path());
  PathGrants chosen;
};

TEST_F(FsPluginTest, StatReadDirAndReadFileInsideTheChosenFolder) {
  json stat = json::parse(run("stat", {{"path", (dir / "sub").string()}}).json);
  EXPECT_TRUE(stat["isDirectory"]);
  EXPECT_FALSE(stat["isFile"]);

  json entries = json::parse(run("read_dir", {{"path", dir.string()}}).json);
  // Two entries: a.png and sub.
  ASSERT_EQ(entries.size(), 2u);
  std::map<std::string, bool> is_dir;
  for (const json& e : entries) is_dir[e["name"]] = e["isDirectory"];
  EXPECT_EQ(is_dir, (std::map<std::string, bool>{{"a.png", false}, {"sub", true}}));

  EXPECT_EQ(run("read_file", {{"path", (dir / "a.png").string()}}), ok_bytes_answer({137, 80, 78, 71, 0, 255}));
  Answer missing = run("read_file", {{"path", (dir / "none.png").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("No such file or directory"), std::string::npos);
}

TEST_F(FsPluginTest, ANameThatIsNotUtf8IsLeftOutRatherThanNamingAnotherFile) {
  // Written in JSON, bad\xff.png could only become bad\uFFFD.png: the name of its
  // twin beside it, which every later call would then reach instead.
  const std::string bad = "bad\xff.png", twin = "bad\xef\xbf\xbd.png";
  std::ofstream(dir / bad, std::ios::binary) << "bad bytes";
  std::ofstream(dir / twin, std::ios::binary) << "twin";
  std::filesystem::create_directory(dir / "sub\xfe");
  std::set<std::string> names;
  for (const json& e : json::parse(run("read_dir", {{"path", dir.string()}}).json)) names.insert(e["name"]);
  // "bad\xff.png" and "sub\xfe" are missing from the listing, while the valid UTF-8 twin is
  // listed.
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "sub", twin}));
  // A path that reaches the plugin names exactly the file it spells.
  EXPECT_EQ(run("read_file", {{"path", (dir / twin).string()}}), ok_bytes_answer({'t', 'w', 'i', 'n'}));
}

TEST_F(FsPluginTest, ReadsNothingButRegularFiles) {
  // A FIFO would hold the reading thread for ever; a link to a device leads out of
  // the chosen folder and is refused before it is opened.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
  // The FIFO is refused as not a regular file and the folder with the system error text; neither
  // leads to reading.
  for (const char* name : {"fifo.png", "sub"}) {
    const std::string path = (dir / name).string();
    const std::string cause = std::string(name) == "sub" ? "Is a directory (os error 21)" : "Not a regular file";
    EXPECT_EQ(run("read_file", {{"path", path}}),
              (Answer{false, json("failed to read file " + path + ": " + cause).dump()}));
  }
  // The link resolves to /dev/zero, outside the chosen folder, so the path check refuses it before
  // any open.
  const std::string zero = (dir / "zero.png").string();
  EXPECT_EQ(run("read_file", {{"path", zero}}), (Answer{false, json("forbidden path: " + zero).dump()}));
}

TEST_F(FsPluginTest, RefusesPathsOutsideTheScope) {
  std::string target = (dir / "a.png").string();
  // A relative path is refused with the text as given, and a call without any path fails.
  EXPECT_EQ(run("stat", {{"path", "a.png"}}), (Answer{false, "\"forbidden path: a.png\""}));
  EXPECT_FALSE(run("stat", json::object()).ok);
  // Operations the page never calls are not offered at all.
  for (const char* op : {"rename", "remove", "mkdir", "create", "exists", "read_text_file"})
    EXPECT_FALSE(run_fs_operation(op, {{"path", target}}, {}, FsReach{&chosen, {}})) << op;
}

TEST_F(FsPluginTest, CallsAreAnsweredFromThePoolAndACallNoWorkerCanTakeWithTheError) {
  // Runs one stat through FsPlugin with the given pool and waits up to ten seconds for respond to
  // fulfil the promise; plugin.call returning true means the call was taken, even when its answer
  // is an error.
  auto call_through = [&](WorkerPool& pool) {
    FsPlugin plugin(FsReach{&chosen, {}}, pool);
    std::promise<Answer> answered;
    PluginCall call;
    call.operation = "stat";
    call.args = {{"path", dir.string()}};
    call.respond = [&](Answer a) { answered.set_value(std::move(a)); };
    EXPECT_TRUE(plugin.call(call));
    auto answer = answered.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  };
  WorkerPool one({.kept_threads = 0, .max_threads = 1});
  EXPECT_TRUE(json::parse(call_through(one).json)["isDirectory"]);
  // A pool that may start no thread still answers the call, with the error as the answer's text.
  WorkerPool none({.kept_threads = 0, .max_threads = 0});
  EXPECT_EQ(call_through(none), (Answer{false, "\"no worker thread could be started: the pool allows none\""}));
}

// The generated configuration, checked field by field; max_width is empty and center is off.
TEST(AppConfig, ValuesOfTheConfiguration) {
  AppConfig c = generated_app_config();
  EXPECT_EQ(c.product_name, "Quarvel");
  EXPECT_EQ(c.version, "1.3.0");
  EXPECT_EQ(c.identifier, "com.drovane.quarvel");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quarvel");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 1000);
  EXPECT_EQ(w.min_height, 700);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_EQ(c.package.version.minor, 3u);
  const auto& updater = c.plugins["updater"];
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/quarvel/updates/latest.json"));
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
  // Only the length of the public key is checked, never its contents.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater.begin().key(), "endpoints");  // then pubkey
}

// Rejected forms: only two parts, a part that is not a number, a leading zero, an empty part, and
// empty text.
TEST(AppConfig, ParsesVersionsStrictly) {
  EXPECT_TRUE(parse_semantic_version("1.3.0"));
  for (const char* bad : {"1.3", "1.3.x", "01.3.0", "1..0", ""}) EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace quarvel::shell
