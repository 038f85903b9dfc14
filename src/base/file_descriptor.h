// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An open file descriptor, closed when it goes out of scope.
#include <unistd.h>

namespace quarvel {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace quarvel
