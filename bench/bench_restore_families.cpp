// SPDX-License-Identifier: GPL-3.0-or-later
// Generated-looking pixel art against the three paths that bring it back to native.
// Each case packs the benchmarks' sprites into a native scene on a flat background
// (its long side 768 to 1024 pixels once upscaled), drawn from a fixed seed per case,
// and upscales it as one family does:
//   fractional  cells of a real size (3.5 … 19.4), nearest colours;
//   jittered    whole cells of 3 … 20, every border moved by −1, 0 or +1, the first
//               and last cells cut (each kept above half a cell);
//   noisy       whole cells, noise of σ 3 … 10 per channel, then kept as PNG, or
//               saved as JPEG or lossy WebP at quality 75 … 90 and decoded again;
//   soft        whole cells by bilinear or bicubic resampling, or nearest and then a
//               blur of σ 1.0 … 1.6;
//   combined    fractional and jittered cells, noise σ 6, blur σ 1.0, JPEG q85;
// and, one sprite each on mid-grey as in bench_detection_shares, whole cells of
// 3 … 20 saved as JPEG q85 or blurred by σ 0.8; and the native scenes themselves with
// noise and JPEG, which should be left alone. Beyond these, as users bring them:
//   drift       cells of 4 … 16 whose size drifts by up to 8 % across the image, on
//               each axis on its own (11.5 at one side, 10.8 at the other);
//   stretch     whole cells, then one axis resampled by 1.08 … 1.5 (non-square cells);
//   texture     whole cells of 4 … 20 shaded inside by 8 … 16 levels, with grain;
//   ground      fractional cells over a smooth full-resolution gradient background;
//   large       fractional cells of 6 … 16 on a long side of 2048 … 3072 (a quarter
//               of the cases);
//   composite   shaded cells, drift of up to 4 %, a smooth ground and JPEG q85;
//   small       one sprite (16 × 16, or 10 … 24 a side) at 7.5 or 10.7 pixels a cell;
// and natives that repeat: animation strips (256 × 32, 512 × 64, 1024 × 32, 128 × 32),
// 16-pixel tile sheets and tile crops (128 × 80), 2-pixel dithers, 1-pixel patterns,
// icons (128 × 128, 32 × 32) and UI bars, each transparent, flattened on grey, with
// noise and as JPEG.
// Each case goes through the commands as the page sends them:
//   detection  detect_scale_command judges it upscaled; its estimated native size,
//              and downscale_image_command's output (auto-trim);
//   save       the editor's Save with the suggested size: process_and_save_command
//              with the downscale step alone, targets the estimated native size (no
//              downscale when the image is not judged upscaled);
//   batch      batch_process_command with the downscale step alone, no workspace.
// Printed per family and path: the native size right (exact, and within 1 pixel on
// each side) and the share restored: at least 95 % of the sprites' pixels within
// ΔE76 10 of the true native, compared at the true native size (a wrong size is not
// restored); for the natives, the share left at their own size. A second table
// gives the share of sizes within 1 pixel on each axis apart. Then the time of
// detection plus the Save's downscale against the PNG decode of the same images of
// 1024 pixels (goal at most 3×), searching twice and with the search kept between
// them as the commands keep it; and the whole batch job on 60 upscaled sprites against
// the simplest peer (whole_block_peer.h), side by side (goal at most 0.3 of its time).
// Measures; asserts nothing.
// Usage: bench_restore_families [--sprites N] [--failures FAMILY]
//   --sprites N         a prefix of the sprite list (default all);
//   --failures FAMILY   runs that family alone (fractional, jittered, noisy, soft,
//                       combined, jpeg85, blur08, natives, drift, stretch, texture,
//                       ground, large, composite, small, strips, tiles, dithers,
//                       onepixel, icons, bars) and lists its cases that some
//                       path does not restore: cell size, codec, noise, the size found,
//                       the share within ΔE 10 per path, and of the pixels off, how many
//                       lie on an edge between colours and how far off they are.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_commands.h"
#include "commands/command_host.h"
#include "engine/image/image_io.h"
#include "engine/parallel/parallel_for.h"
#include "engine/scale/downscale.h"
#include "engine/scale/scale_detection.h"
#include "engine/scale/search_memo.h"
#include "test_sprites.h"
#include "whole_block_peer.h"

namespace {

using namespace quarvel;
using namespace quarvel::bench_sprites;
using namespace quarvel::bench_commands;
using nlohmann::json;

constexpr double kRestoredShare = 0.95;
constexpr unsigned kThreads = 6;

enum Family {
  Fractional,
  Jittered,
  Noisy,
  Soft,
  Combined,
  Jpeg85,
  Blurred08,
  Natives,
  // Generated as users bring it beyond the families above.
  Drifting,
  Stretched,
  Textured,
  SmoothGround,
  Large,
  Composite,
  SmallFractional,
  // Native art that repeats; each transparent, flattened on grey, with noise, as JPEG.
  Strips,
  Tiles,
  Dithers,
  OnePixel,
  Icons,
  Bars,
  kFamilies
};
constexpr const char* kFamilyNames[kFamilies] = {
    "fractional cells", "jittered, cut edges", "noise, PNG/JPEG/WebP", "bilinear/bicubic/blur", "all at once",
    "JPEG q85, whole",  "blur 0.8, whole",     "natives, noise/JPEG",  "drift on each axis",    "stretched one axis",
    "textured cells",   "smooth background",   "large canvas",         "texture+drift+bg+JPEG", "small at x7.5/x10.7",
    "native strips",    "native tiles/crops",  "native 2-px dithers",  "native 1-px patterns",  "native icons",
    "native bars"};
constexpr const char* kFamilyKeys[kFamilies] = {"fractional", "jittered",  "noisy", "soft",    "combined", "jpeg85",
                                                "blur08",     "natives",   "drift", "stretch", "texture",  "ground",
                                                "large",      "composite", "small", "strips",  "tiles",    "dithers",
                                                "onepixel",   "icons",     "bars"};
constexpr bool is_native(Family family) { return family == Natives || family >= Strips; }
// The large canvases take the longest: a quarter of the cases.
std::size_t cases_of(Family family, std::size_t count) {
  return family == Large ? std::max<std::size_t>(1, count / 4) : count;
}

RgbaImage load_or_exit(const std::string& path) {
  auto image = load_image(path);
  if (!image) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::move(*image);
}

double uniform(std::mt19937& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

constexpr Rgba kBackgrounds[] = {{34, 32, 52, 255}, {222, 214, 190, 255}, {96, 128, 88, 255}, {128, 128, 128, 255}};

// A native scene of w × h: the case's own sprite first (drawn smaller when it does
// not fit), then the following sprites of the list as long as they fit.
Scene scene_for(const std::vector<SpriteKind>& kinds, std::size_t first, std::uint32_t w, std::uint32_t h,
                Rgba background) {
  std::vector<RgbaImage> sprites;
  const SpriteKind& own = kinds[first];
  const double fit = std::min({1.0, (w - 4.0) / own.width, (h - 4.0) / own.height});
  sprites.push_back(own.draw(std::max(1u, static_cast<std::uint32_t>(own.width * fit)),
                             std::max(1u, static_cast<std::uint32_t>(own.height * fit))));
  for (std::size_t i = 1; i < std::min<std::size_t>(kinds.size(), 80); ++i)
    sprites.push_back(kinds[(first + i) % kinds.size()].draw());
  return packed_scene(sprites, w, h, background);
}

// A native scene whose long side is 768 … 1024 pixels (or as asked) once its cells
// are `cell` wide.
Scene scene_at(const std::vector<SpriteKind>& kinds, std::size_t first, double cell, std::mt19937& rng,
               double shortest = 768, double longest = 1024) {
  const double long_side = uniform(rng, shortest, longest) / cell, aspect = uniform(rng, 0.6, 1.0);
  const auto a = static_cast<std::uint32_t>(long_side), b = static_cast<std::uint32_t>(long_side * aspect);
  const bool wide = rng() % 2 == 0;
  return scene_for(kinds, first, wide ? a : b, wide ? b : a, kBackgrounds[rng() % 4]);
}

// One sprite flattened on mid-grey, as bench_detection_shares draws them.
Scene single_sprite(const SpriteKind& kind, std::uint32_t w, std::uint32_t h) {
  const RgbaImage art = kind.draw(w, h);
  Scene scene{flattened(art), std::vector<bool>(std::size_t{art.width} * art.height)};
  for (std::uint32_t y = 0; y < art.height; ++y)
    for (std::uint32_t x = 0; x < art.width; ++x) scene.sprite[std::size_t{y} * art.width + x] = art.get(x, y)[3] != 0;
  return scene;
}
Scene single_sprite(const SpriteKind& kind) { return single_sprite(kind, kind.width, kind.height); }

struct Case {
  Scene truth;
  RgbaImage image;  // what the user brings
  // How it was made, for the list of failures.
  double cell = 1, sigma = 0;
  std::string codec = "png";
};

// Native art of one kind in the shape users bring it, by the case's index: transparent,
// flattened on grey, with noise of σ 3 … 8 on grey, or on grey as JPEG q75 … 90.
Case native_case(Family family, std::size_t index, std::mt19937& rng) {
  const auto seed = static_cast<std::uint32_t>(index + 1);
  const std::size_t shape = index / 4;
  RgbaImage art;
  std::string kind;
  switch (family) {
    case Strips: {
      static constexpr std::uint32_t frames[][2] = {{32, 8}, {64, 8}, {32, 32}, {32, 4}};
      const auto& f = frames[shape % 4];
      art = animation_strip(f[0], f[1], seed), kind = "strip";
      break;
    }
    case Tiles:
      art =
          shape % 2 == 0 ? tile_sheet(128 + 128 * (shape / 2 % 2), 128, seed, false) : tile_sheet(128, 80, seed, true);
      kind = shape % 2 == 0 ? "sheet" : "crop";
      break;
    case Dithers: art = dithered_bands(64 + 32 * (shape % 4), 48 + 16 * (shape % 3), seed), kind = "dither"; break;
    case OnePixel: art = pixel_lines(64 + 32 * (shape % 4), 48 + 16 * (shape % 3), seed), kind = "lines"; break;
    case Icons:
      art = shape % 2 == 0 ? shaped_sprite(128, 128, seed) : shaped_sprite(32, 32, seed), kind = "icon";
      break;
    default: art = ui_bars(64 + 64 * (shape % 3), 16 + 13 * (shape % 4), seed), kind = "bars"; break;
  }
  Case c;
  c.truth = {art, std::vector<bool>(std::size_t{art.width} * art.height, true)};
  c.image = index % 4 == 0 ? art : flattened(art);
  c.codec = kind + (index % 4 == 0 ? " transparent" : " on grey");
  if (index % 4 == 2) {
    c.sigma = uniform(rng, 3, 8);
    c.image = with_noise(std::move(c.image), c.sigma, rng());
  }
  if (index % 4 == 3) {
    const int quality = 75 + static_cast<int>(rng() % 16);
    c.image = jpeg_round_trip(c.image, quality), c.codec += " jpeg q" + std::to_string(quality);
  }
  return c;
}

Case make_case(Family family, const std::vector<SpriteKind>& kinds, std::size_t index) {
  std::mt19937 rng(static_cast<std::uint32_t>(1000 * family + index + 7));
  const auto whole_cell = static_cast<std::uint32_t>(3 + rng() % 18);
  switch (family) {
    case Fractional: {
      static constexpr double cells[] = {3.5, 4.25, 5.3, 6.6, 7.5, 8.4, 9.2, 10.7, 12.25, 13.6, 15.5, 17.3, 19.4};
      const double cell = cells[rng() % std::size(cells)];
      Scene truth = scene_at(kinds, index, cell, rng);
      const RgbaImage& n = truth.image;
      RgbaImage image = upscale_cells(n, cell_borders(n.width, cell), cell_borders(n.height, cell));
      return {std::move(truth), std::move(image), cell};
    }
    case Jittered: {
      Scene truth = scene_at(kinds, index, whole_cell, rng);
      const RgbaImage& n = truth.image;
      // Cut by 1 … k/2 − 1 pixels: the cut cell stays at least half a cell after its
      // inner border moves.
      auto cut = [&] { return 1.0 + rng() % std::max(1u, whole_cell / 2 - 1); };
      const double x0 = cut(), x1 = cut(), y0 = cut(), y1 = cut();
      RgbaImage image = upscale_cells(n, jittered(cell_borders(n.width, whole_cell, x0, x1), rng()),
                                      jittered(cell_borders(n.height, whole_cell, y0, y1), rng()));
      return {std::move(truth), std::move(image), static_cast<double>(whole_cell)};
    }
    case Noisy: {
      Scene truth = scene_at(kinds, index, whole_cell, rng);
      // The noise's seed is drawn before its σ, as the arguments of one call were.
      const std::uint32_t seed = rng();
      const double sigma = uniform(rng, 3, 10);
      RgbaImage image = with_noise(upscale(truth.image, whole_cell), sigma, seed);
      const int quality = 75 + static_cast<int>(rng() % 16);
      std::string codec = "png";
      if (index % 3 == 1) image = jpeg_round_trip(image, quality), codec = "jpeg q" + std::to_string(quality);
      if (index % 3 == 2)
        image = webp_round_trip(image, static_cast<float>(quality)), codec = "webp q" + std::to_string(quality);
      return {std::move(truth), std::move(image), static_cast<double>(whole_cell), sigma, codec};
    }
    case Soft: {
      Scene truth = scene_at(kinds, index, whole_cell, rng);
      RgbaImage image = index % 3 == 2 ? gaussian_blur(upscale(truth.image, whole_cell), uniform(rng, 1.0, 1.6))
                                       : smooth_upscale(truth.image, whole_cell, index % 3 == 1);
      return {std::move(truth), std::move(image), static_cast<double>(whole_cell), 0,
              index % 3 == 2   ? "blur"
              : index % 3 == 1 ? "bicubic"
                               : "bilinear"};
    }
    case Combined: {
      const double cell = uniform(rng, 3.5, 19.5);
      Scene truth = scene_at(kinds, index, cell, rng);
      const RgbaImage& n = truth.image;
      RgbaImage image = upscale_cells(n, jittered(cell_borders(n.width, cell, 0, 0), rng()),
                                      jittered(cell_borders(n.height, cell, 0, 0), rng()));
      image = jpeg_round_trip(gaussian_blur(with_noise(std::move(image), 6, rng()), 1.0), 85);
      return {std::move(truth), std::move(image), cell, 6, "blur 1.0, jpeg q85"};
    }
    case Jpeg85:
    case Blurred08: {
      Scene truth = single_sprite(kinds[index]);
      const std::uint32_t scale = 3 + static_cast<std::uint32_t>(index * 7 % 18);
      const RgbaImage art = upscale(truth.image, scale);
      RgbaImage image = family == Jpeg85 ? jpeg_round_trip(art, 85) : gaussian_blur(art, 0.8);
      return {std::move(truth), std::move(image), static_cast<double>(scale), 0,
              family == Jpeg85 ? "jpeg q85" : "blur 0.8"};
    }
    case Drifting: {
      // Each axis's cell drifts by up to 8 % from one side to the other, on its own.
      const double cell = uniform(rng, 4, 16);
      Scene truth = scene_at(kinds, index, cell, rng);
      const RgbaImage& n = truth.image;
      const double right = cell * uniform(rng, 0.92, 1.08), bottom = cell * uniform(rng, 0.92, 1.08);
      RgbaImage image =
          upscale_cells(n, drifting_borders(n.width, cell, right), drifting_borders(n.height, cell, bottom));
      char codec[40];
      std::snprintf(codec, sizeof codec, "to %.2f x %.2f", right, bottom);
      return {std::move(truth), std::move(image), cell, 0, codec};
    }
    case Stretched: {
      // A whole upscale put into a box of another shape: one axis resampled by 1.08 … 1.5.
      Scene truth = scene_at(kinds, index, whole_cell * 1.25, rng);
      const double factor = uniform(rng, 1.08, 1.5);
      const bool horizontal = rng() % 2 == 0;
      RgbaImage image = stretched(upscale(truth.image, whole_cell), factor, horizontal);
      char codec[40];
      std::snprintf(codec, sizeof codec, "%s x%.2f", horizontal ? "wide" : "tall", factor);
      return {std::move(truth), std::move(image), static_cast<double>(whole_cell), 0, codec};
    }
    case Textured: {
      const std::uint32_t cell = 4 + static_cast<std::uint32_t>(rng() % 17);
      Scene truth = scene_at(kinds, index, cell, rng);
      const RgbaImage& n = truth.image;
      const auto columns = cell_borders(n.width, cell), rows = cell_borders(n.height, cell);
      const double amplitude = uniform(rng, 8, 16);
      RgbaImage image = textured_cells(upscale_cells(n, columns, rows), columns, rows, amplitude, rng());
      return {std::move(truth), std::move(image), static_cast<double>(cell), amplitude / 4, "shaded cells"};
    }
    case SmoothGround: {
      const double cell = uniform(rng, 3.5, 19.5);
      Scene truth = scene_at(kinds, index, cell, rng);
      const RgbaImage& n = truth.image;
      const auto columns = cell_borders(n.width, cell), rows = cell_borders(n.height, cell);
      const Rgba from = n.get(0, 0), to = kBackgrounds[rng() % 4];
      RgbaImage image = on_smooth_background(upscale_cells(n, columns, rows), truth.sprite, n.width, columns, rows,
                                             from, to == from ? Rgba{250, 250, 250, 255} : to);
      return {std::move(truth), std::move(image), cell, 0, "gradient ground"};
    }
    case Large: {
      const double cell = uniform(rng, 6, 16);
      Scene truth = scene_at(kinds, index, cell, rng, 2048, 3072);
      const RgbaImage& n = truth.image;
      RgbaImage image = upscale_cells(n, cell_borders(n.width, cell), cell_borders(n.height, cell));
      return {std::move(truth), std::move(image), cell};
    }
    case Composite: {
      const double cell = uniform(rng, 5, 16);
      Scene truth = scene_at(kinds, index, cell, rng);
      const RgbaImage& n = truth.image;
      const auto columns = drifting_borders(n.width, cell, cell * uniform(rng, 0.96, 1.04));
      const auto rows = drifting_borders(n.height, cell, cell * uniform(rng, 0.96, 1.04));
      RgbaImage image = upscale_cells(n, columns, rows);
      image = textured_cells(std::move(image), columns, rows, 10, rng());
      image = on_smooth_background(std::move(image), truth.sprite, n.width, columns, rows, n.get(0, 0),
                                   {240, 236, 224, 255});
      return {std::move(truth), jpeg_round_trip(image, 85), cell, 2.5, "jpeg q85"};
    }
    case SmallFractional: {
      const double cell = index % 2 == 0 ? 7.5 : 10.7;
      const bool square = index % 4 < 2;
      const std::uint32_t w = square ? 16 : 10 + rng() % 15, h = square ? 16 : 10 + rng() % 15;
      Scene truth = single_sprite(kinds[index % 160], w, h);
      const RgbaImage& n = truth.image;
      RgbaImage image = upscale_cells(n, cell_borders(n.width, cell), cell_borders(n.height, cell));
      return {std::move(truth), std::move(image), cell};
    }
    case Strips:
    case Tiles:
    case Dithers:
    case OnePixel:
    case Icons:
    case Bars: return native_case(family, index, rng);
    default: {  // natives
      Scene truth = scene_at(kinds, index, 1.0 + uniform(rng, 0, 3), rng);
      RgbaImage image = truth.image;
      double sigma = 0;
      if (index % 3 != 1) {
        const std::uint32_t seed = rng();
        sigma = uniform(rng, 3, 10);
        image = with_noise(std::move(image), sigma, seed);
      }
      std::string codec = "png";
      if (index % 3 != 0) {
        const int quality = 75 + static_cast<int>(rng() % 16);
        image = jpeg_round_trip(image, quality), codec = "jpeg q" + std::to_string(quality);
      }
      return {std::move(truth), std::move(image), 1, sigma, codec};
    }
  }
}

// How one path did on one case.
struct PathOutcome {
  bool exact = false, near = false, restored = false, left_alone = false;
  bool near_width = false, near_height = false;
  std::uint32_t width = 0, height = 0;  // the size it gave
  // At the true native size: the share of sprite pixels within ΔE 10, and of those
  // off, the share on an edge between colours (a 4-neighbour of another colour in the
  // truth) and their median ΔE.
  double share = 0, off_on_edges = 0, off_median = 0;
  double on_edges = 0;  // the share of all sprite pixels on such an edge
};

// Where and how far the sprite pixels of `output` are off the truth.
void measure_errors(const RgbaImage& output, const Scene& truth, PathOutcome& o) {
  const RgbaImage& native = truth.image;
  if (output.width != native.width || output.height != native.height) return;
  std::size_t pixels = 0, edge_pixels = 0, off_on_edges = 0;
  std::vector<float> off;
  for (std::uint32_t y = 0; y < native.height; ++y)
    for (std::uint32_t x = 0; x < native.width; ++x) {
      if (!truth.sprite[std::size_t{y} * native.width + x]) continue;
      ++pixels;
      const Rgba a = output.get(x, y), b = native.get(x, y);
      bool edge = false;
      const int dx[] = {-1, 1, 0, 0}, dy[] = {0, 0, -1, 1};
      for (int k = 0; k < 4; ++k) {
        const int nx = static_cast<int>(x) + dx[k], ny = static_cast<int>(y) + dy[k];
        if (nx < 0 || ny < 0 || nx >= static_cast<int>(native.width) || ny >= static_cast<int>(native.height)) continue;
        edge = edge || native.get(nx, ny) != b;
      }
      edge_pixels += edge;
      const float d = lab_distance(srgb_to_lab(a[0], a[1], a[2]), srgb_to_lab(b[0], b[1], b[2]));
      if (d <= 10) continue;
      off.push_back(d);
      off_on_edges += edge;
    }
  if (pixels == 0) return;
  o.share = 1.0 - static_cast<double>(off.size()) / static_cast<double>(pixels);
  o.on_edges = static_cast<double>(edge_pixels) / static_cast<double>(pixels);
  if (off.empty()) return;
  o.off_on_edges = static_cast<double>(off_on_edges) / static_cast<double>(off.size());
  std::nth_element(off.begin(), off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2), off.end());
  o.off_median = off[off.size() / 2];
}
struct CaseOutcome {
  PathOutcome detection, save, batch;
};

PathOutcome judge(std::uint32_t w, std::uint32_t h, const RgbaImage* output, const Case& c) {
  PathOutcome o;
  const RgbaImage& native = c.truth.image;
  o.exact = w == native.width && h == native.height;
  o.near = std::abs(static_cast<int>(w) - static_cast<int>(native.width)) <= 1 &&
           std::abs(static_cast<int>(h) - static_cast<int>(native.height)) <= 1;
  o.near_width = std::abs(static_cast<int>(w) - static_cast<int>(native.width)) <= 1;
  o.near_height = std::abs(static_cast<int>(h) - static_cast<int>(native.height)) <= 1;
  o.restored = output && restored_share(*output, c.truth) >= kRestoredShare;
  o.left_alone = w == c.image.width && h == c.image.height;
  o.width = w, o.height = h;
  if (output) measure_errors(*output, c.truth, o);
  return o;
}

CaseOutcome run_case(const Case& c) {
  testing::CommandHost host;
  const batch_fixtures::TempDir dir;
  const std::string input = dir.str("input.png"), downscaled = dir.str("downscaled.png"), saved = dir.str("saved.png"),
                    batched = dir.str("batched.png");
  save_or_exit(c.image, input);
  CaseOutcome outcome;

  const json detected = call(host, "detect_scale_command", {{"inputPath", input}});
  const bool upscaled = detected["is_ai_upscaled"].get<bool>() && detected["detected_scale"].get<int>() > 1;
  const auto size = detected["estimated_native_size"].get<std::vector<std::uint32_t>>();
  if (upscaled) {
    call(host, "downscale_image_command",
         {{"inputPath", input},
          {"outputPath", downscaled},
          {"settings", {{"auto_trim", true}, {"pad_canvas", false}, {"canvas_multiple", 1}}}});
    const RgbaImage restored = load_or_exit(downscaled);
    outcome.detection = judge(size[0], size[1], &restored, c);
    call(host, "process_and_save_command",
         {{"inputPath", input},
          {"outputPath", saved},
          {"downscaleSettings",
           {{"enabled", true}, {"auto_trim", true}, {"target_width", size[0]}, {"target_height", size[1]}}}});
    const RgbaImage save = load_or_exit(saved);
    outcome.save = judge(save.width, save.height, &save, c);
  } else {
    // Left at its own size: the page offers no downscale.
    outcome.detection = outcome.save = judge(c.image.width, c.image.height, nullptr, c);
  }

  std::filesystem::copy_file(input, batched);
  call(host, "batch_process_command", {{"paths", json::array({batched})}, {"downscaleEnabled", true}});
  const RgbaImage batch = load_or_exit(batched);
  outcome.batch = judge(batch.width, batch.height, &batch, c);
  return outcome;
}

double percent(std::size_t part, std::size_t whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

void print_row(Family family, const std::vector<CaseOutcome>& outcomes) {
  const std::size_t n = outcomes.size();
  std::printf("%-22s", kFamilyNames[family]);
  for (auto path : {&CaseOutcome::detection, &CaseOutcome::save, &CaseOutcome::batch}) {
    std::size_t exact = 0, near = 0, restored = 0, alone = 0;
    for (const CaseOutcome& o : outcomes) {
      exact += (o.*path).exact;
      near += (o.*path).near;
      restored += (o.*path).restored;
      alone += (o.*path).left_alone;
    }
    if (is_native(family))
      std::printf(" | left alone %5.1f%%          ", percent(alone, n));
    else
      std::printf(" | %5.1f%% %5.1f%% %5.1f%%", percent(exact, n), percent(near, n), percent(restored, n));
  }
  std::printf("   (%zu)\n", n);
}

// The share of cases whose width and whose height are each within 1 pixel, per path.
void print_axes_row(Family family, const std::vector<CaseOutcome>& outcomes) {
  std::printf("%-22s", kFamilyNames[family]);
  for (auto path : {&CaseOutcome::detection, &CaseOutcome::save, &CaseOutcome::batch}) {
    std::size_t width = 0, height = 0;
    for (const CaseOutcome& o : outcomes) width += (o.*path).near_width, height += (o.*path).near_height;
    std::printf(" | %5.1f%% %5.1f%%", percent(width, outcomes.size()), percent(height, outcomes.size()));
  }
  std::printf("\n");
}

// The cases of one family that some path does not restore (or, for the natives,
// does not leave alone), one line each.
void print_failures(Family family, const std::vector<Case>& cases, const std::vector<CaseOutcome>& outcomes) {
  std::printf(
      "%s: cases not restored on some path; per path: size found, share within dE 10, of the pixels "
      "off: share on edges between colours (of all pixels: share on edges), median dE\n",
      kFamilyNames[family]);
  std::size_t listed = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CaseOutcome& o = outcomes[i];
    const bool fine = is_native(family) ? o.detection.left_alone && o.save.left_alone && o.batch.left_alone
                                        : o.detection.restored && o.save.restored && o.batch.restored;
    if (fine) continue;
    ++listed;
    const Case& c = cases[i];
    std::printf("#%-3zu cell %5.2f %-18s sigma %4.1f native %4ux%-4u", i, c.cell, c.codec.c_str(), c.sigma,
                c.truth.image.width, c.truth.image.height);
    for (const PathOutcome* p : {&o.detection, &o.save, &o.batch})
      std::printf(" | %4ux%-4u %5.1f%% edges %3.0f%% (%3.0f%%) dE %4.1f", p->width, p->height, 100 * p->share,
                  100 * p->off_on_edges, 100 * p->on_edges, p->off_median);
    std::printf("\n");
  }
  std::printf("%zu of %zu cases listed\n", listed, cases.size());
}

// The fastest of a few runs, in milliseconds.
template <typename F>
double best_ms(F&& run) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void print_speed(const std::vector<SpriteKind>& kinds) {
  std::printf("\nspeed on 1024-pixel images: PNG decode, detection + the Save's downscale (best of 5)\n");
  struct Sample {
    const char* name;
    Family family;
    double cell;
  };
  for (const Sample& s : {Sample{"fractional 10.7", Fractional, 10.7}, Sample{"whole 4, noisy", Noisy, 4},
                          Sample{"whole 4, noisy JPEG", Jpeg85, 4}, Sample{"all at once 7.3", Combined, 7.3}}) {
    Scene truth = scene_for(kinds, 0, static_cast<std::uint32_t>(1024 / s.cell),
                            static_cast<std::uint32_t>(800 / s.cell), kBackgrounds[0]);
    const RgbaImage& n = truth.image;
    RgbaImage image = upscale_cells(n, cell_borders(n.width, s.cell), cell_borders(n.height, s.cell));
    if (s.family != Fractional) image = with_noise(std::move(image), 6, 3);
    if (s.family == Combined) image = jpeg_round_trip(gaussian_blur(image, 1.0), 85);
    if (s.family == Jpeg85) image = jpeg_round_trip(image, 85);
    const auto png = encode_png(image);
    if (!png) std::exit(1);
    const double decode = best_ms([&] {
      if (!decode_image(*png, "x.png")) std::exit(1);
    });
    const double restore = best_ms([&] {
      const ScaleDetectionResult r = detect_scale(image);
      const RgbaImage out = downscale_preview(image, r.estimated_native_size[0], r.estimated_native_size[1], true);
      if (out.width == 0) std::exit(1);
    });
    // As the commands run them: the downscale finds the search that detection kept.
    const double remembered = best_ms([&] {
      ScaleSearchMemo memo;
      const ScaleDetectionResult r = detect_scale(image, Execution::Parallel, &memo);
      const RgbaImage out = downscale_preview(image, r.estimated_native_size[0], r.estimated_native_size[1], true,
                                              Execution::Parallel, &memo);
      if (out.width == 0) std::exit(1);
    });
    std::printf(
        "  %-19s %4ux%-4u decode %6.1f ms, detection + downscale %6.1f ms: %.2fx; search kept %6.1f ms: "
        "%.2fx\n",
        s.name, image.width, image.height, decode, restore, restore / decode, remembered, remembered / decode);
  }
}

// The whole batch job with the downscale step alone on 60 upscaled sprites (whole
// cells of 3 … 20, transparent PNGs) against the simplest peer doing the same job on
// the same files, each on a fresh copy, three pairs in turn; medians printed.
void print_batch_speed(const std::vector<SpriteKind>& kinds) {
  constexpr std::size_t kSprites = 60;
  const batch_fixtures::TempDir dir;
  std::vector<std::vector<std::uint8_t>> files;
  for (std::size_t i = 0; i < kSprites; ++i) {
    const auto png = encode_png(upscale(kinds[i].draw(), 3 + static_cast<std::uint32_t>(i * 7 % 18)));
    if (!png) std::exit(1);
    files.push_back(*png);
  }
  auto fresh_copies = [&](const std::string& name) {
    std::vector<std::string> paths;
    const std::filesystem::path folder = dir.path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < files.size(); ++i) {
      paths.push_back((folder / ("sprite-" + std::to_string(i) + ".png")).string());
      std::ofstream(paths.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
    }
    return paths;
  };
  auto timed = [](auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  testing::CommandHost host;
  std::vector<double> ours, peer;
  for (int pair = 0; pair < 3; ++pair) {
    const std::vector<std::string> batch_paths = fresh_copies("batch");
    ours.push_back(
        timed([&] { call(host, "batch_process_command", {{"paths", batch_paths}, {"downscaleEnabled", true}}); }));
    const std::vector<std::string> peer_paths = fresh_copies("peer");
    peer.push_back(timed([&] {
      for (const std::string& path : peer_paths)
        if (!bench_peer::downscale_file(path)) std::exit(1);
    }));
  }
  std::ranges::sort(ours);
  std::ranges::sort(peer);
  std::printf(
      "\nbatch job on %zu upscaled sprites (median of 3 pairs): batch %.1f ms, whole-block peer %.1f ms: "
      "%.2fx (goal <= 0.3)\n",
      kSprites, ours[1], peer[1], ours[1] / peer[1]);
}

}  // namespace

int main(int argc, char** argv) {
  // --failures FAMILY is taken out here; the sprite reader takes the rest.
  std::vector<char*> args(argv, argv + argc);
  int failures_of = -1;
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (std::string(args[i]) == "--failures") {
      for (int f = 0; f < kFamilies; ++f)
        if (kFamilyKeys[f] == std::string(args[i + 1])) failures_of = f;
      if (failures_of < 0) {
        std::fprintf(stderr, "unknown family %s\n", args[i + 1]);
        return 2;
      }
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  const auto asked = sprite_kinds_from_args(static_cast<int>(args.size()), args.data(), "bench_restore_families");
  if (!asked) return 2;
  const std::vector<SpriteKind> all_kinds = sprite_kinds();
  const std::size_t count = asked->size();

  if (failures_of >= 0) {
    const auto family = static_cast<Family>(failures_of);
    std::vector<Case> cases(cases_of(family, count));
    std::vector<CaseOutcome> outcomes(cases.size());
    parallel_for(
        cases.size(),
        [&](std::size_t i) {
          cases[i] = make_case(family, all_kinds, i);
          outcomes[i] = run_case(cases[i]);
        },
        kThreads);
    print_failures(family, cases, outcomes);
    print_row(family, outcomes);
    return 0;
  }

  std::vector<std::vector<CaseOutcome>> outcomes(kFamilies);
  std::vector<std::pair<Family, std::size_t>> work;
  for (int f = 0; f < kFamilies; ++f) {
    const auto family = static_cast<Family>(f);
    outcomes[f].resize(cases_of(family, count));
    for (std::size_t i = 0; i < outcomes[f].size(); ++i) work.emplace_back(family, i);
  }
  parallel_for(
      work.size(),
      [&](std::size_t i) {
        const auto [family, index] = work[i];
        outcomes[family][index] = run_case(make_case(family, all_kinds, index));
      },
      kThreads);

  std::printf(
      "%zu cases per family (large canvases: a quarter); per path: size exact, size within 1 px, restored (>= 95%% of "
      "sprite pixels "
      "within dE76 10)\n",
      count);
  std::printf("%-22s | %-20s | %-20s | %-20s\n", "family", "detection", "save", "batch");
  for (int f = 0; f < kFamilies; ++f) print_row(static_cast<Family>(f), outcomes[f]);
  std::printf("\ngenerated families, per path: width within 1 px, height within 1 px\n");
  std::printf("%-22s | %-13s | %-13s | %-13s\n", "family", "detection", "save", "batch");
  for (int f = 0; f < kFamilies; ++f)
    if (!is_native(static_cast<Family>(f))) print_axes_row(static_cast<Family>(f), outcomes[f]);
  print_speed(all_kinds);
  print_batch_speed(all_kinds);
  std::ifstream load("/proc/loadavg");
  std::string load_text;
  std::getline(load, load_text);
  std::printf("load average: %s\n", load_text.c_str());
  return 0;
}
