// SPDX-License-Identifier: GPL-3.0-or-later
// Detection time against length on images far longer than they are high: strips of
// 1 and of 3 pixels, from 250,000 to 16,000,000 pixels long, of native art (runs of
// 1 … 8 pixels of a few colours, repeating as a pattern file does). Detection should
// take time linear in the pixels: each doubling about 2× the time. Prints each
// length's best of 3, in wall-clock and in the process's processor time (which a
// busy machine disturbs less), and their ratios to the length before. Measures;
// asserts nothing.
// Usage: bench_thin_detection [longest [shortest]] (default 16000000 and 250000)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>

#include "engine/scale/scale_detection.h"
#include "scale_test_images.h"

namespace {

using namespace quarvel;

double processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Timed {
  double seconds = 1e30, processor = 1e30;
  ScaleDetectionResult result;
};

Timed best_of_3(const RgbaImage& image) {
  Timed best;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double processor_start = processor_seconds();
    best.result = detect_scale(image);
    best.processor = std::min(best.processor, processor_seconds() - processor_start);
    best.seconds =
        std::min(best.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t longest = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 16000000;
  const std::uint32_t shortest = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 250000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is measured
  std::printf("detection time against length (best of 3); goal: about 2x per doubling\n");
  for (const std::uint32_t h : {1u, 3u}) {
    Timed before;
    for (std::uint32_t w = shortest; w <= longest; w *= 2) {
      const Timed t = best_of_3(test_images::native_runs(w, h, 5));
      std::printf("  %u x %-9u %8.3f s, processor %8.3f s", h, w, t.seconds, t.processor);
      if (w != shortest)
        std::printf("  %5.2fx, processor %5.2fx the length before", t.seconds / before.seconds,
                    t.processor / before.processor);
      std::printf("  (scale %u, %s)\n", t.result.detected_scale, t.result.is_ai_upscaled ? "upscaled" : "native");
      before = t;
    }
  }
  return 0;
}
