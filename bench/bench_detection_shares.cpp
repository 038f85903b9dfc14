// SPDX-License-Identifier: GPL-3.0-or-later
// Detection on upscales as users bring them, and on native sprites: the
// benchmarks' sprites, flattened on mid-grey and upscaled by nearest neighbour by
// every scale from 3 to 20 to a long side of 256 to 2048 pixels (drawn per case
// from a fixed seed, the sprite's aspect kept), then
//   JPEG     saved as JPEG at quality 85 and decoded again,
//   blurred  softened by a Gaussian of radius 0.8 (as saved to PNG, losslessly);
// and the native sprites themselves, as they are (transparent ground) and
// flattened on mid-grey. Printed: the share of each upscaled set whose own scale
// is found and judged upscaled, per scale and in all, and the share of the
// natives judged not upscaled, with what the misses were (goal: at least 95 % on
// each of the three). Measures; asserts nothing.
// Usage: bench_detection_shares [--sprites N]   (a prefix of the sprite list; default all)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/parallel/parallel_for.h"
#include "engine/scale/scale_detection.h"
#include "test_sprites.h"

namespace {

using namespace quarvel;
using namespace quarvel::bench_sprites;

constexpr std::uint32_t kMinScale = 3, kMaxScale = 20;
constexpr std::uint32_t kMinLongSide = 256, kMaxLongSide = 2048;

enum class Outcome { Found, NotJudged, Divisor, Multiple, Other };

Outcome outcome_of(const ScaleDetectionResult& r, std::uint32_t scale) {
  if (r.detected_scale == scale) return r.is_ai_upscaled ? Outcome::Found : Outcome::NotJudged;
  if (!r.is_ai_upscaled) return Outcome::NotJudged;
  if (scale % r.detected_scale == 0) return Outcome::Divisor;
  if (r.detected_scale % scale == 0) return Outcome::Multiple;
  return Outcome::Other;
}

struct Tally {
  std::uint32_t cases = 0;
  std::uint32_t by_outcome[5] = {};
  void add(Outcome o) {
    ++cases;
    ++by_outcome[static_cast<int>(o)];
  }
  double share(Outcome o) const { return cases == 0 ? 0.0 : 100.0 * by_outcome[static_cast<int>(o)] / cases; }
};

// One upscale case: a sprite drawn at the native size that the long side asks for.
struct UpscaleCase {
  SpriteKind kind;
  std::uint32_t scale, width, height;
};

std::vector<UpscaleCase> upscale_cases(const std::vector<SpriteKind>& kinds) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<UpscaleCase> cases;
  for (const SpriteKind& kind : kinds)
    for (std::uint32_t scale = kMinScale; scale <= kMaxScale; ++scale) {
      // Long sides spread evenly on a log scale.
      const double long_side = kMinLongSide * std::pow(double{kMaxLongSide} / kMinLongSide, unit(rng));
      const auto native_long = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(long_side / scale),
                                                         (kMinLongSide + scale - 1) / scale, kMaxLongSide / scale);
      const double aspect = double(std::min(kind.width, kind.height)) / std::max(kind.width, kind.height);
      const auto native_short =
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(native_long * aspect)));
      const bool wide = kind.width >= kind.height;
      cases.push_back({kind, scale, wide ? native_long : native_short, wide ? native_short : native_long});
    }
  return cases;
}

void print_upscales(const char* name, const std::vector<Tally>& by_scale) {
  Tally all;
  std::printf("\n%s: scale  found  (not judged  divisor  multiple  other)\n", name);
  for (std::uint32_t scale = kMinScale; scale <= kMaxScale; ++scale) {
    const Tally& t = by_scale[scale];
    std::printf("  %5u  %5.1f%%  (%5.1f%% %7.1f%% %8.1f%% %6.1f%%)\n", scale, t.share(Outcome::Found),
                t.share(Outcome::NotJudged), t.share(Outcome::Divisor), t.share(Outcome::Multiple),
                t.share(Outcome::Other));
    all.cases += t.cases;
    for (int o = 0; o < 5; ++o) all.by_outcome[o] += t.by_outcome[o];
  }
  std::printf("  all    %5.1f%%  (%5.1f%% %7.1f%% %8.1f%% %6.1f%%)  of %u\n", all.share(Outcome::Found),
              all.share(Outcome::NotJudged), all.share(Outcome::Divisor), all.share(Outcome::Multiple),
              all.share(Outcome::Other), all.cases);
}

}  // namespace

int main(int argc, char** argv) {
  const auto asked = sprite_kinds_from_args(argc, argv, "bench_detection_shares");
  if (!asked) return 2;
  const std::vector<SpriteKind>& kinds = *asked;

  const std::vector<UpscaleCase> cases = upscale_cases(kinds);
  std::vector<Outcome> jpeg(cases.size()), soft(cases.size());
  parallel_for(cases.size(), [&](std::size_t i) {
    const UpscaleCase& c = cases[i];
    const RgbaImage art = upscale(flattened(c.kind.draw(c.width, c.height)), c.scale);
    jpeg[i] = outcome_of(detect_scale(jpeg_round_trip(art, 85), Execution::Sequential), c.scale);
    soft[i] = outcome_of(detect_scale(gaussian_blur(art, 0.8), Execution::Sequential), c.scale);
  });
  std::vector<Tally> jpeg_tally(kMaxScale + 1), soft_tally(kMaxScale + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    jpeg_tally[cases[i].scale].add(jpeg[i]);
    soft_tally[cases[i].scale].add(soft[i]);
  }

  // Natives: what each was judged, 0 for not upscaled.
  std::vector<std::uint32_t> judged(2 * kinds.size());
  parallel_for(judged.size(), [&](std::size_t i) {
    const RgbaImage native = kinds[i / 2].draw();
    const ScaleDetectionResult r = detect_scale(i % 2 ? flattened(native) : native, Execution::Sequential);
    judged[i] = r.is_ai_upscaled ? r.detected_scale : 0;
  });
  std::uint32_t left_alone[2] = {}, as_scale[kMaxScale + 1] = {};
  for (std::size_t i = 0; i < judged.size(); ++i) {
    left_alone[i % 2] += judged[i] == 0;
    if (judged[i] > 0 && judged[i] <= kMaxScale) ++as_scale[judged[i]];
  }

  std::printf("%zu sprites x scales %u..%u, long side %u..%u, flattened on mid-grey\n", kinds.size(), kMinScale,
              kMaxScale, kMinLongSide, kMaxLongSide);
  print_upscales("JPEG at quality 85", jpeg_tally);
  print_upscales("blurred, radius 0.8", soft_tally);
  const double n = static_cast<double>(kinds.size());
  std::printf("\nnatives judged not upscaled: %.1f%% (transparent %.1f%%, flattened %.1f%%) of %zu\n",
              100.0 * (left_alone[0] + left_alone[1]) / (2 * n), 100.0 * left_alone[0] / n, 100.0 * left_alone[1] / n,
              judged.size());
  std::printf("  judged upscaled as:");
  for (std::uint32_t s = kMinScale; s <= kMaxScale; ++s)
    if (as_scale[s]) std::printf(" %u: %u", s, as_scale[s]);
  std::printf("\n");

  Tally jpeg_all, soft_all;
  for (std::uint32_t s = kMinScale; s <= kMaxScale; ++s) {
    jpeg_all.cases += jpeg_tally[s].cases;
    jpeg_all.by_outcome[0] += jpeg_tally[s].by_outcome[0];
    soft_all.cases += soft_tally[s].cases;
    soft_all.by_outcome[0] += soft_tally[s].by_outcome[0];
  }
  std::printf("\nshares: JPEG %.1f%%, blurred %.1f%%, natives left alone %.1f%%   (goal at least 95%% each)\n",
              jpeg_all.share(Outcome::Found), soft_all.share(Outcome::Found),
              100.0 * (left_alone[0] + left_alone[1]) / (2 * n));
  return 0;
}
