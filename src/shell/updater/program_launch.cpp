// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/updater/program_launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/app_error.h"

// POSIX exposes the process environment through this global, and <unistd.h> need not declare it,
// so it is declared here.
extern char** environ;

namespace quarvel::shell {

ProgramLaunch record_program_launch() {
  ProgramLaunch launch;
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so only the returned length is copied, with one byte of
  // the buffer kept spare. On failure `path` stays empty, and start_program refuses an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) launch.path.assign(buf, static_cast<std::size_t>(n));
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // Reads the whole of /proc/self/cmdline, embedded NULs included.
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // NUL-terminated arguments, one after another.
  for (std::size_t start = 0; start < cmdline.size();) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    launch.args.push_back(cmdline.substr(start, end - start));
    // For the bytes "a\0\0b\0" this yields "a", "", "b". The last NUL moves `start` to the size,
    // so no empty argument is added at the end.
    start = end + 1;
  }
  // execve needs at least argv[0], so the program path stands in when the command line reads
  // empty.
  if (launch.args.empty()) launch.args.push_back(launch.path);
  // Copies each "NAME=value" entry up to the terminating null pointer. A null `environ` gives an
  // empty list.
  for (char** e = environ; e && *e; ++e) launch.env.emplace_back(*e);
  return launch;
}

Status start_program(const ProgramLaunch& launch) {
  auto failed = [](int err) {
    return fail(AppError::io("failed to restart: " + os_error_text(std::error_code(err, std::system_category()))));
  };
  if (launch.path.empty()) return failed(ENOENT);
  const char* path = launch.path.c_str();
  std::vector<char*> argv, envp;
  // argv and envp point into `launch`'s strings, which must stay unchanged until execve. The
  // const_cast only fits execve's char*const[] parameter.
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  // With O_CLOEXEC, a successful execve in the grandchild closes its write end, so the parent's
  // read sees end of file instead of data.
  if (::pipe2(report, O_CLOEXEC) != 0) return failed(errno);
  pid_t child = ::fork();
  if (child < 0) {
    // errno is saved before close can overwrite it.
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return failed(err);
  }
  // The intermediate child forks the grandchild and exits at once, so waitpid below returns
  // promptly and the new program is never this process's child to reap.
  if (child == 0) {
    // Only async-signal-safe calls here: this process has other threads.
    if (::fork() == 0) {
      // The grandchild becomes the new program: it leaves this process's open files
      // and blocked or ignored signals behind.
      ::close_range(3, report[1] - 1, 0);
      ::close_range(report[1] + 1, ~0U, 0);
      // The signal mask and ignored dispositions survive execve, so the mask is emptied and
      // SIGPIPE is reset to its default.
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(path, argv.data(), envp.data());
      // errno is read before write can change it. The parent receives it through the pipe, and the
      // grandchild exits with 127.
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::waitpid(child, nullptr, 0);
  // The parent's write end is already closed and the intermediate child has exited, so the read
  // returns when the grandchild writes an errno or its execve closes the last write end.
  int err = 0;
  ssize_t got;
  // A read cut short by a signal is retried rather than taken as success.
  do got = ::read(report[0], &err, sizeof err);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Exactly sizeof err bytes means execve failed, with `err` holding its errno. Anything else, end
  // of file included, counts as started.
  if (got == static_cast<ssize_t>(sizeof err)) return failed(err);
  return {};
}

}  // namespace quarvel::shell
