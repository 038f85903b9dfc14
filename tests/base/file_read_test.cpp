// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// dir_ is initialised from temp_, and members are initialised in declaration order, so temp_ must
// stay declared above dir_.
class ReadRegularFile : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(ReadRegularFile, ReadsRegularFilesWithinTheLimitAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::uint64_t limit;
    std::string expected;  // the content, or "error: " and the error's text
  };
  // text captures the content by value and returns a maker that writes exactly those bytes in
  // binary mode.
  auto text = [](std::string content) {
    return [content](const fs::path& p) { std::ofstream(p, std::ios::binary) << content; };
  };
  const Case cases[] = {
      {"small file", text("abc"), 3, "abc"},
      {"empty file", text(""), 3, ""},
      {"file past the limit", text("abcd"), 3, "error: The file is larger than 3 bytes, the limit for it"},
      {"missing", [](const fs::path&) {}, 3, "error: No such file or directory (os error 2)"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, 3, "error: Is a directory (os error 21)"},
      // Neither blocks the open nor reads without end.
      {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 3,
       "error: Not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 3,
       "error: Not a regular file"},
      {"link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }, 3,
       "error: Not a regular file"},
  };
  for (const Case& c : cases) {
    // Each case gets its own path, named by its index in the table (0, 1, 2 …), so a folder or
    // FIFO made by one case never sits where the next case writes.
    const fs::path path = dir_ / std::to_string(&c - cases);
    c.make(path);
    auto read = read_regular_file(path, c.limit);
    // Success and failure are folded into one string, so a single expected text per case can
    // describe either outcome.
    const std::string got = read ? std::string(read->begin(), read->end()) : "error: " + read.error().message;
    EXPECT_EQ(got, c.expected) << c.name;
    // Every refusal, including the size limit and "Not a regular file", is expected to report
    // ErrorKind::Io.
    if (!read) {
      EXPECT_EQ(read.error().kind, ErrorKind::Io) << c.name;
    }
  }
}

// The reported size cannot be trusted here, so the whole file is read and the limit is checked
// against the bytes actually read.
TEST_F(ReadRegularFile, AFileThatReportsNoSizeIsReadToItsEndWithinTheLimit) {
  // Files under /proc are regular but report a size of 0.
  auto status = read_regular_file("/proc/self/status", kDocumentSizeLimit);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(std::string(status->begin(), status->end()).starts_with("Name:"));
  // The status text is longer than 16 bytes, so reading on past the reported size of 0 must still
  // trip the cap.
  auto limited = read_regular_file("/proc/self/status", 16);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "The file is larger than 16 bytes, the limit for it");
}

}  // namespace
}  // namespace quarvel
