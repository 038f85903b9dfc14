#include "engine/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <fftw3.h>

#include "engine/pixel_lanes.h"

namespace quarvel {
namespace {

constexpr std::size_t kMinSpectrumLength = 20;
// Below this many pixels a piece of work is not worth a thread.
constexpr std::size_t kPixelsPerChunk = 1 << 16;
// Widest piece of a row whose luma is held at once, whatever the image's width.
constexpr std::size_t kStripColumns = 4096;

// FFTW's planner (and its plan bookkeeping) is not thread-safe; execution is.
std::mutex& fftw_planner_mutex() {
  static std::mutex m;
  return m;
}

// A forward, unnormalised single-precision DFT of one length, planned afresh with
// FFTW_ESTIMATE (deterministic) on FFTW-aligned buffers so the plan never depends
// on where the caller's memory happens to lie.
class ForwardTransform {
 public:
  explicit ForwardTransform(std::size_t n) : n_(n) {
    std::lock_guard lock(fftw_planner_mutex());
    in_ = fftwf_alloc_complex(n);
    out_ = fftwf_alloc_complex(n);
    if (in_ && out_)
      plan_ = fftwf_plan_dft_1d(static_cast<int>(n), in_, out_, FFTW_FORWARD, FFTW_ESTIMATE);
    if (!plan_) {
      release();
      throw std::bad_alloc();
    }
  }
  ~ForwardTransform() {
    std::lock_guard lock(fftw_planner_mutex());
    release();
  }
  ForwardTransform(const ForwardTransform&) = delete;
  ForwardTransform& operator=(const ForwardTransform&) = delete;

  // |X[k]| of the real input (imaginary parts 0), k = 0 … n − 1.
  std::vector<float> magnitudes(std::span<const float> real) {
    for (std::size_t j = 0; j < n_; ++j) {
      in_[j][0] = real[j];
      in_[j][1] = 0.0f;
    }
    fftwf_execute(plan_);
    std::vector<float> mags(n_);
    // hypot avoids overflow in re² + im².
    for (std::size_t k = 0; k < n_; ++k) mags[k] = std::hypot(out_[k][0], out_[k][1]);
    return mags;
  }

 private:
  void release() {
    if (plan_) fftwf_destroy_plan(plan_);
    if (in_) fftwf_free(in_);
    if (out_) fftwf_free(out_);
    plan_ = nullptr;
    in_ = out_ = nullptr;
  }

  std::size_t n_;
  fftwf_complex* in_ = nullptr;
  fftwf_complex* out_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

// The profile minus its mean; the mean is summed in index order and divided in float.
std::vector<float> mean_removed(std::span<const float> profile) {
  float sum = 0.0f;
  for (float v : profile) sum += v;
  const float mean = sum / static_cast<float>(profile.size());
  std::vector<float> centred(profile.size());
  for (std::size_t j = 0; j < profile.size(); ++j) centred[j] = profile[j] - mean;
  return centred;
}

[[gnu::always_inline]] inline float pixel_luma(const std::uint8_t* p) {
  const float r = static_cast<float>(p[0]);
  const float g = static_cast<float>(p[1]);
  const float b = static_cast<float>(p[2]);
  const float value = ((0.299f * r + 0.587f * g) + 0.114f * b) / 255.0f;
  return p[3] == 0 ? 0.0f : value;
}

// A per-thread working buffer of at least `count` floats, kept between calls: fresh
// pages for every piece of work cost more than the work itself.
std::span<float> scratch_floats(std::size_t count) {
  thread_local std::vector<float> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return {buffer.data(), count};
}

// Luma of `count` consecutive pixels: 0 for alpha 0, else ((0.299R + 0.587G) + 0.114B) / 255.
void luma_of(const std::uint8_t* p, std::size_t count, float* out) {
  std::size_t i = 0;
  for (; i + lanes::kWidth <= count; i += lanes::kWidth, p += 4 * lanes::kWidth) {
    const lanes::U32 words = lanes::load_pixels(p);
    const lanes::F32 value = ((0.299f * lanes::to_float(lanes::channel(words, 0)) +
                               0.587f * lanes::to_float(lanes::channel(words, 1))) +
                              0.114f * lanes::to_float(lanes::channel(words, 2))) /
                             255.0f;
    lanes::store_floats(out + i, lanes::select(lanes::nonzero(lanes::channel(words, 3)), value));
  }
  for (; i < count; ++i, p += 4) out[i] = pixel_luma(p);
}

// column[i] += |luma[i + 1] − luma[i]| for i < count.
void add_column_steps(const float* luma, std::size_t count, float* column) {
  std::size_t i = 0;
  for (; i + lanes::kWidth <= count; i += lanes::kWidth)
    lanes::store_floats(column + i, lanes::load_floats(column + i) + lanes::fabs(lanes::load_floats(luma + i + 1) - lanes::load_floats(luma + i)));
  for (; i < count; ++i) column[i] += std::fabs(luma[i + 1] - luma[i]);
}

std::vector<float> spectrum_of(std::span<const float> profile) {
  ForwardTransform transform(profile.size());
  return transform.magnitudes(mean_removed(profile));
}

}  // namespace

std::vector<float> luma_values(const RgbaImage& image, Execution execution) {
  const std::size_t count = static_cast<std::size_t>(image.pixel_count());
  std::vector<float> luma(count);
  parallel_ranges(count, kPixelsPerChunk, execution, [&](std::size_t begin, std::size_t end) {
    luma_of(image.pixels.data() + begin * 4, end - begin, luma.data() + begin);
  });
  return luma;
}

// The profiles compute luma on the fly, a row piece at a time, rather than holding
// a luma buffer as large as the image.
GradientProfiles gradient_profiles(ImageView image, Execution execution) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  GradientProfiles profiles{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  if (w == 0 || h == 0) return profiles;
  auto row_pixels = [&](std::size_t y, std::size_t x) {
    return image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  };

  // Each column entry accumulates over y in increasing order; a range of columns
  // is one piece of work, so splitting never changes an entry's summation order.
  // Within a range, strips of at most kStripColumns keep the luma rows small.
  parallel_ranges(w - 1, std::max<std::size_t>(128, kPixelsPerChunk / h), execution,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t b = begin; b < end; b += kStripColumns) {
                      const std::size_t e = std::min(end, b + kStripColumns);
                      std::span<float> luma = scratch_floats(e - b + 1);
                      for (std::size_t y = 0; y < h; ++y) {
                        luma_of(row_pixels(y, b), luma.size(), luma.data());
                        add_column_steps(luma.data(), luma.size() - 1, profiles.columns.data() + b);
                      }
                    }
                  });

  // Each row entry accumulates over x in increasing order. Rows are taken eight at a
  // time so that eight independent sums advance together, a strip of columns after
  // another; a group that runs past the last row repeats that row and drops the
  // extra sums.
  constexpr std::size_t kRowsAtOnce = 8;
  const std::size_t row_groups = (h - 1 + kRowsAtOnce - 1) / kRowsAtOnce;
  parallel_ranges(row_groups, std::max<std::size_t>(1, kPixelsPerChunk / (w * kRowsAtOnce)), execution,
                  [&](std::size_t first_group, std::size_t last_group) {
                    const std::size_t strip = std::min(w, kStripColumns);
                    std::span<float> luma = scratch_floats((kRowsAtOnce + 1) * strip);
                    for (std::size_t g = first_group; g < last_group; ++g) {
                      const std::size_t y0 = g * kRowsAtOnce;
                      float acc[kRowsAtOnce] = {};
                      for (std::size_t b = 0; b < w; b += strip) {
                        const std::size_t n = std::min(strip, w - b);
                        for (std::size_t j = 0; j <= kRowsAtOnce; ++j)
                          luma_of(row_pixels(std::min(y0 + j, h - 1), b), n, &luma[j * strip]);
                        for (std::size_t x = 0; x < n; ++x)
                          for (std::size_t j = 0; j < kRowsAtOnce; ++j)
                            acc[j] += std::fabs(luma[(j + 1) * strip + x] - luma[j * strip + x]);
                      }
                      for (std::size_t j = 0; j < kRowsAtOnce && y0 + j + 1 < h; ++j) profiles.rows[y0 + j] = acc[j];
                    }
                  });
  return profiles;
}

bool grid_period(ImageView image, Execution execution) {
  const GradientProfiles profiles = gradient_profiles(image, execution);
  // Both axes are always evaluated.
  const bool columns = fft_period(profiles.columns).has_value();
  const bool rows = fft_period(profiles.rows).has_value();
  return columns || rows;
}

std::optional<float> fft_period(std::span<const float> profile) {
  const std::size_t n = profile.size();
  if (n < kMinSpectrumLength) return std::nullopt;
  const std::vector<float> mags = spectrum_of(profile);
  const float nf = static_cast<float>(n);
  const auto lo = static_cast<std::size_t>(std::max(0.05f * nf, 1.0f));
  const auto hi = static_cast<std::size_t>(std::min(nf * 0.16666667f, static_cast<float>(n / 2)));
  float best = 0.0f;
  std::size_t best_k = 0;
  for (std::size_t k = lo; k < hi; ++k) {
    if (mags[k] > best) {  // strict: equal magnitudes keep the lower bin
      best = mags[k];
      best_k = k;
    }
  }
  if (best_k == 0 || !(best > 0.0f)) return std::nullopt;
  return nf / static_cast<float>(best_k);
}

std::vector<float> magnitude_spectrum(std::span<const float> profile) {
  if (profile.size() < kMinSpectrumLength) return {};
  return spectrum_of(profile);
}

float autocorrelation(std::span<const float> profile, std::uint32_t lag) {
  const std::size_t n = profile.size();
  if (n < kMinSpectrumLength || lag >= n / 2) return 0.0f;
  const std::size_t s = n / 8;
  const std::size_t e = n - s;
  float sum = 0.0f;
  for (std::size_t i = s; i < e; ++i) sum += profile[i];
  const float mean = sum / static_cast<float>(e - s);
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (std::size_t i = s; i + lag < e; ++i) {
    const double a = static_cast<double>(profile[i] - mean);
    const double b = static_cast<double>(profile[i + lag] - mean);
    sab += a * b;
    saa += a * a;
    sbb += b * b;
  }
  const double d = std::sqrt(saa * sbb);
  if (d < 1e-10) return 0.0f;
  return static_cast<float>(sab / d);
}

}  // namespace quarvel
