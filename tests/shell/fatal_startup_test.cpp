// SPDX-License-Identifier: GPL-3.0-or-later
// Start-ups that must fail: the program runs as a subprocess (under Xvfb when no
// display is set) and must exit with 101 and its exact first words on stderr.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Runs the test build of the program with `env` assignments ("NAME=value", or
// "-NAME" to remove one) and collects its error stream. When `started` is given,
// the program is stopped one second after it first holds (as if `timeout` had
// expired, exit 124), so a slow start on a loaded machine still gets its time. It
// starts in the folder `cwd` when one is given.
Outcome run_program(const std::vector<std::string>& env, std::function<bool()> started = {}, const fs::path& cwd = {}) {
  std::vector<std::string> args;
  args.push_back("timeout");
  args.push_back("60");
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    args.push_back("xvfb-run");
    args.push_back("-a");
  }
  args.push_back("env");
  args.push_back("-u");
  args.push_back("WEBKIT_INSPECTOR_SERVER");
  // env takes its removals before its assignments.
  for (const std::string& e : env) {
    if (e.front() != '-') continue;
    args.push_back("-u");
    args.push_back(e.substr(1));
  }
  args.push_back("NO_AT_BRIDGE=1");
  for (const std::string& e : env)
    if (e.front() != '-') args.push_back(e);
  args.push_back(QUARVEL_BINARY_DIR "/src/shell/quarvel-test");

  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  Outcome out;
  char buf[4096];
  std::optional<std::chrono::steady_clock::time_point> started_at;
  bool stopped = false;
  for (;;) {
    pollfd pfd{pipefd[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) > 0) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n <= 0) break;
      out.err.append(buf, static_cast<std::size_t>(n));
    }
    if (!started || stopped) continue;
    if (!started_at && started()) started_at = std::chrono::steady_clock::now();
    if (started_at && std::chrono::steady_clock::now() - *started_at > std::chrono::seconds(1)) {
      kill(pid, SIGALRM);  // `timeout` takes its alarm as the time running out
      stopped = true;
    }
  }
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class FatalStartup : public ::testing::Test {
 protected:
  std::string xdg() const { return "XDG_DATA_HOME=" + root.string(); }
  quarvel::testing::TempDir temp_;
  fs::path root = temp_.path();
};

TEST_F(FatalStartup, ANormalStartWritesNothingAndMakesTheDatabase) {
  // Runs until it is stopped (exit 124): nothing on stderr, the folder and database made.
  const fs::path db = root / "com.drovane.quarvel" / "quarvel.db";
  Outcome out = run_program({xdg()}, [&] {
    std::error_code ec;
    return fs::file_size(db, ec) > 0 && !ec;
  });
  EXPECT_EQ(out.exit_code, 124) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_GT(fs::file_size(db), 0u);
}

TEST_F(FatalStartup, AFileWhereTheDataFolderMustBe) {
  std::ofstream(root / "com.drovane.quarvel") << "not a folder";
  Outcome out = run_program({xdg()});
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_EQ(out.err.rfind("Failed to create app directory: ", 0), 0u) << out.err;
  EXPECT_NE(out.err.find("Not a directory"), std::string::npos) << out.err;
}

TEST_F(FatalStartup, ADatabaseFileThatIsNotADatabase) {
  fs::create_directories(root / "com.drovane.quarvel");
  std::ofstream(root / "com.drovane.quarvel" / "quarvel.db") << std::string(4096, 'x');
  Outcome out = run_program({xdg()});
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_EQ(out.err.rfind("Failed to initialize database: Database(", 0), 0u) << out.err;
  EXPECT_NE(out.err.find("file is not a database"), std::string::npos) << out.err;
}

// With an empty $HOME every per-user folder would be relative: the program stops
// before anything is written to the folder it was started from.
TEST_F(FatalStartup, NoHomeToFindTheDataFolder) {
  Outcome out = run_program({"-XDG_DATA_HOME", "HOME="}, {}, root);
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_EQ(out.err.rfind("Failed to get app data directory: ", 0), 0u) << out.err;
  EXPECT_TRUE(fs::is_empty(root)) << fs::directory_iterator(root)->path();
}

TEST_F(FatalStartup, FailuresBeforeTheWindow) {
  struct Case {
    const char* step;
    const char* first_words;
    bool single_line;
  };
  for (Case c : {Case{"thread", "unable to create thread with 8MiB stack: ", true},
                 Case{"context", "the generated context failed during its creation\n", true},
                 Case{"build", "error while running the application: ", true}}) {
    Outcome out = run_program({xdg(), std::string("QUARVEL_TEST_FAIL=") + c.step});
    EXPECT_EQ(out.exit_code, 101) << c.step;
    EXPECT_EQ(out.err.rfind(c.first_words, 0), 0u) << c.step << ": " << out.err;
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
    // Nothing was set up: the data folder was never made.
    EXPECT_FALSE(fs::exists(root / "com.drovane.quarvel")) << c.step;
  }
}

}  // namespace
