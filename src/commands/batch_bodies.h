// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The body of the batch process command: one fixed chain of image steps applied to
// a list of files, each result written back over its input, with progress events, a
// shared cancel flag and, in a workspace, a backup of every original and the
// manifest to revert them (the workspace's machinery: workspace/batch_manifest.h,
// workspace/file_hash.h and the run lock of workspace/workspace_folder.h).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "engine/image/rgba_image.h"
#include "engine/settings.h"
#include "workspace/workspace_folder.h"

namespace quarvel {

struct BatchProgressPayload {
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string current_file;
  // "processing", "done", "written-as-png" (the result went to a new PNG beside the
  // file), "skipped" (no step applied, the file is left as it is; counted neither as
  // processed nor as failed), "error" or "cancelled"
  std::string status;
  std::optional<std::string> error;
  bool operator==(const BatchProgressPayload&) const = default;
};

struct BatchCompletePayload {
  std::uint64_t processed = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
  bool operator==(const BatchCompletePayload&) const = default;
};

// Compact JSON, keys in declared order.
std::string batch_progress_json(const BatchProgressPayload& payload);
std::string batch_complete_json(const BatchCompletePayload& payload);

inline constexpr std::string_view kBatchProgressEvent = "batch-progress";
inline constexpr std::string_view kBatchCompleteEvent = "batch-complete";

// Sends one event (name, compact JSON payload) to every window; failures are the
// sender's to ignore.
using BatchEventSender = std::function<void(std::string_view event, std::string payload_json)>;

// The image steps of a run, in the order they are applied.
struct BatchSteps {
  std::optional<BackgroundSettings> background;
  bool downscale = false;
  std::optional<AlphaSettings> alpha;
  std::optional<MergeSettings> merge;
  std::optional<OutlineSettings> outline;
};

struct BatchJob {
  BatchEventSender emit;
  std::vector<std::string> paths;  // exactly as the page sent them
  std::optional<std::string> workspace_path;
  BatchSteps steps;
  std::shared_ptr<std::atomic<bool>> cancel;  // never null
  std::uint64_t total = 0;                    // paths.size(), taken when the job is built
  std::shared_ptr<BatchRunLock> lock;         // the workspace's, held for the whole run
  // Starts a file's work (decoding, the steps, encoding) on another thread; by
  // default a worker of the blocking pool. Tests hold a file's work here.
  std::function<void(std::function<void()> work)> start_work;
};

// Background removal; then, for downscaling, a scale search on the trimmed image
// whose block centres are sampled only when the search judges it upscaled (any other
// image keeps its size, untrimmed); then alpha cut-offs, colour merge and outline.
// False when no step applied: only the downscale was asked for, and the image was
// not judged upscaled. The run then leaves its file as it is.
bool apply_batch_steps(RgbaImage& image, const BatchSteps& steps);

// Where the run writes the result of a file whose format cannot hold it (a JPEG):
// the same path with the extension ".png".
std::string png_path_beside(const std::string& path);

// The run: never fails. Returns after "batch-complete" and, after a cancel, after the
// manifest is written. A cancel is seen before each file and while a file is worked
// on, within a fraction of a second: a file whose work was under way is then left as
// it is and its work left to finish alone, writing nothing. A file is overwritten
// only while it is still the file that was read; one that another program saved,
// renamed or removed meanwhile is left as it is and fails with "changed during the
// run; left as it is". In a workspace a file is overwritten only once its original is
// safely in the cache folder and the run's journal on disk lists it with the identity
// of what is written over it, and only through folders reached from the workspace's
// own descriptor. The manifest lists the previous run's entries too, so that a revert
// undoes both; a run that changed no file leaves it as it is.
void batch_process_body(BatchJob job);

}  // namespace quarvel
