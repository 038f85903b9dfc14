// SPDX-License-Identifier: GPL-3.0-or-later
// Another program saves over a file while a command of this one works on it (an
// editor open on it, a sync client): the batch run, the editor's Save, a clean-up
// command and a revert each leave the other program's bytes in place and report the
// file, instead of replacing it with a result of the bytes they had read.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/batch_bodies.h"
#include "base/json_write.h"
#include "commands/image_bodies.h"
#include "engine/image/image_io.h"
#include "workspace/batch_manifest.h"
#include "../workspace/batch_fixtures.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;

// The other program: the first time a reader of this one closes `file` after reading
// it, `change` runs on a thread of its own, while the reader goes on to its write.
class ChangeOnceRead {
 public:
  ChangeOnceRead(const fs::path& file, std::function<void()> change) : fd_(::inotify_init1(IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE), 0);
    thread_ = std::thread([this, change = std::move(change)] {
      pollfd ready{fd_, POLLIN, 0};
      while (!stop_)
        if (::poll(&ready, 1, 20) == 1) {
          change();
          changed_ = true;
          return;
        }
    });
  }
  ~ChangeOnceRead() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool changed() const { return changed_; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> changed_{false};
  std::thread thread_;
};

// An editor's save: the new bytes beside the file, renamed over it.
void save_over(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  const fs::path temporary = file.string() + ".saving";
  write_text(temporary, std::string(bytes.begin(), bytes.end()));
  fs::rename(temporary, file);
}

// Large enough that decoding, processing and encoding it takes far longer than the
// other program's save.
RgbaImage large_sprite(std::uint32_t seed) { return upscale(native_art(300, 300, seed), 4); }

std::vector<std::uint8_t> png_of(const RgbaImage& image) { return *encode_png(image); }

BatchSteps alpha_steps() {
  BatchSteps steps;
  steps.alpha = AlphaSettings{10, 200, 254};
  return steps;
}

// The run's events for `path` that end its work ("done", "error", …) by status,
// with the error text.
std::vector<std::pair<std::string, std::string>> run_batch(const std::vector<std::string>& paths,
                                                           std::optional<std::string> workspace) {
  std::vector<std::pair<std::string, std::string>> ends;
  BatchJob job;
  job.emit = [&](std::string_view name, std::string payload) {
    auto json = nlohmann::json::parse(payload);
    if (name == kBatchProgressEvent && json["status"] != "processing")
      ends.emplace_back(json["status"], json["error"].is_string() ? json["error"].get<std::string>() : "");
  };
  job.paths = paths;
  job.total = paths.size();
  job.workspace_path = std::move(workspace);
  job.steps = alpha_steps();
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  batch_process_body(std::move(job));
  return ends;
}

std::string changed_text(const std::string& path) {
  return "IO error: " + path + ": changed during the run; left as it is";
}

TEST(ChangedInputs, ABatchLeavesAFileSavedOverMidRunAsTheOtherProgramSavedIt) {
  struct Case {
    const char* name;
    bool workspace;
    bool rename;  // the other program renames files of the folder, not saves over one
  };
  for (const Case c : {Case{"in a workspace", true, false}, Case{"without a workspace", false, false},
                       Case{"a rename inside the folder", true, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.workspace) make_workspace(dir.path());
    const std::string a = dir.str("a.png"), b = dir.str("b.png"), kept_a = dir.str("old-a.png");
    const auto a_bytes = png_of(large_sprite(1)), b_bytes = png_of(large_sprite(2)), newer = png_of(large_sprite(3));
    write_text(a, std::string(a_bytes.begin(), a_bytes.end()));
    write_text(b, std::string(b_bytes.begin(), b_bytes.end()));

    std::vector<std::pair<std::string, std::string>> ends;
    {
      ChangeOnceRead other(a, [&] {
        if (c.rename) {
          fs::rename(a, kept_a);
          fs::rename(b, a);
        } else {
          save_over(a, newer);
        }
      });
      ends = run_batch({a, c.rename ? kept_a : b}, c.workspace ? std::optional(dir.str()) : std::nullopt);
      ASSERT_TRUE(other.changed());
    }
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], std::pair(std::string("error"), changed_text(a)));
    // The other program's file is as it left it; the run goes on with the next file.
    if (c.rename) {
      EXPECT_EQ(read_bytes(a), b_bytes);
    } else {
      EXPECT_EQ(read_bytes(a), newer);
      EXPECT_EQ(ends[1].first, "done");
      EXPECT_NE(read_bytes(b), b_bytes);
    }
    if (!c.workspace) continue;
    // The file left as it is is not listed, and a revert keeps the newer bytes.
    EXPECT_FALSE(read_text(batch_manifest_path(dir.str())).contains(json_string_text(a)));
    if (batch_manifest_exists(dir.str())) {
      ASSERT_TRUE(batch_revert_body(dir.str()));
    }
    EXPECT_EQ(read_bytes(a), c.rename ? b_bytes : newer);
    if (!c.rename) {
      EXPECT_EQ(read_bytes(b), b_bytes);
    }
  }
}

TEST(ChangedInputs, SaveAndTheCleanUpCommandsLeaveAFileSavedOverMeanwhile) {
  const std::pair<const char*, std::function<Status(const std::string&)>> commands[] = {
      {"save",
       [](const std::string& path) {
         PipelineSettings settings;
         settings.alpha = AlphaSettings{10, 200, 254};
         return process_and_save_body(path, path, settings);
       }},
      {"alpha clean-up",
       [](const std::string& path) { return normalize_alpha_body(path, path, AlphaSettings{10, 200, 254}); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.str("sprite.png");
    const auto original = png_of(large_sprite(4)), newer = png_of(large_sprite(5));
    write_text(path, std::string(original.begin(), original.end()));
    Status saved;
    {
      ChangeOnceRead other(path, [&] { save_over(path, newer); });
      saved = command(path);
      ASSERT_TRUE(other.changed());
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(app_error_display(saved.error()), changed_text(path));
    EXPECT_EQ(read_bytes(path), newer);
    // Unchanged meanwhile, the file is replaced as ever.
    ASSERT_TRUE(command(path));
    EXPECT_NE(read_bytes(path), newer);
  }
}

TEST(ChangedInputs, ARevertLeavesAFileSavedOverMeanwhile) {
  TempDir dir;
  make_workspace(dir.path());
  const std::string a = dir.str("a.png"), b = dir.str("b.png");
  const auto a_bytes = png_of(large_sprite(6)), b_bytes = png_of(large_sprite(7)), newer = png_of(large_sprite(8));
  write_text(a, std::string(a_bytes.begin(), a_bytes.end()));
  write_text(b, std::string(b_bytes.begin(), b_bytes.end()));
  ASSERT_EQ(run_batch({a, b}, dir.str()),
            (std::vector<std::pair<std::string, std::string>>{{"done", ""}, {"done", ""}}));
  Result<BatchRevertResult> reverted;
  {
    ChangeOnceRead other(a, [&] { save_over(a, newer); });
    reverted = batch_revert_body(dir.str());
    ASSERT_TRUE(other.changed());
  }
  ASSERT_TRUE(reverted) << reverted.error().message;
  EXPECT_EQ(*reverted, (BatchRevertResult{1, 1, {a + " was changed after the batch run wrote it, and is kept"}}));
  EXPECT_EQ(read_bytes(a), newer);
  EXPECT_EQ(read_bytes(b), b_bytes);
}

}  // namespace
}  // namespace quarvel
