// SPDX-License-Identifier: GPL-3.0-or-later
// Images far longer than they are high: detection reads them in time linear in their
// pixels (bench_thin_detection shows it) and judges native strips as native.
#include <gtest/gtest.h>

#include "engine/scale/scale_detection.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

TEST(ThinImages, LongNativeStripsAreJudgedNative) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{2'000'000, 1}, Case{16'000'000, 3}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const ScaleDetectionResult r = detect_scale(native_runs(c.width, c.height, 5));
    EXPECT_FALSE(r.is_ai_upscaled);
    EXPECT_EQ(r.dimensions, (Size2{c.width, c.height}));
  }
}

}  // namespace
}  // namespace quarvel
