// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A local HTTPS update server (tests/fixtures/update_server.py) with its own
// certificate authority and two minisign key pairs, made fresh for a test suite.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "../../temp_dir.h"

namespace quarvel::testing {

class UpdateServer {
 public:
  UpdateServer() {
    std::filesystem::create_directories(root());
    if (shell("python3 " + script() + " prepare " + dir_.string()) != 0) throw std::runtime_error("prepare failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string s = script(), r = root().string(), d = dir_.string(), port = (dir_ / "port").string(),
                  log = (dir_ / "requests.log").string();
      ::execlp("python3", "python3", s.c_str(), "serve", r.c_str(), d.c_str(), port.c_str(), log.c_str(), "300",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 300 && !std::filesystem::exists(dir_ / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir_ / "port");
    if (!(in >> port_)) throw std::runtime_error("the update server did not start");
  }
  ~UpdateServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Files under root() are served at url("/" + their relative path).
  std::filesystem::path root() const { return dir_ / "www"; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return (dir_ / "tls" / "ca.pem").string(); }
  std::filesystem::path key(const std::string& name, const char* ext) const { return dir_ / "keys" / (name + ext); }
  // A folder of this suite's own, removed with it.
  const std::filesystem::path& dir() const { return dir_; }

  static int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

 private:
  static std::string script() { return std::string(QUARVEL_FIXTURES) + "/update_server.py"; }

  TempDir temp_;  // removed after the server has stopped
  std::filesystem::path dir_ = temp_.path();
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quarvel::testing
