// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/spectrum.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

#include <fftw3.h>

#include "engine/scale/image_profiles.h"

namespace quarvel {
namespace {

// Plans and buffers of longer profiles (extremely wide or tall images) are released
// after use: kept, they would hold that memory for the life of the process.
constexpr std::size_t kMaxKeptLength = std::size_t{1} << 16;

// FFTW's planner (and its plan bookkeeping) is not thread-safe; execution is.
// Never destroyed, like the plans it guards.
std::mutex& fftw_planner_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// A forward, unnormalised single-precision DFT plan of one length, made with
// FFTW_ESTIMATE (deterministic) on FFTW-aligned buffers so that it never depends on
// where the caller's memory happens to lie. Made and destroyed under the planner's lock.
class ForwardPlan {
 public:
  explicit ForwardPlan(std::size_t n) : n_(n) {
    fftwf_complex* in = fftwf_alloc_complex(n);
    fftwf_complex* out = fftwf_alloc_complex(n);
    if (in && out) plan_ = fftwf_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    if (in) fftwf_free(in);
    if (out) fftwf_free(out);
    if (!plan_) throw std::bad_alloc();
  }
  ~ForwardPlan() { fftwf_destroy_plan(plan_); }
  ForwardPlan(const ForwardPlan&) = delete;
  ForwardPlan& operator=(const ForwardPlan&) = delete;

  std::size_t length() const { return n_; }
  // Runs on any FFTW-aligned buffers of the plan's length, from any thread at once.
  void execute(fftwf_complex* in, fftwf_complex* out) const { fftwf_execute_dft(plan_, in, out); }

 private:
  std::size_t n_;
  fftwf_plan plan_ = nullptr;
};

// Planning a length costs far more than transforming it (and the first plan of a
// process far more again), so the plans of the lengths met lately are kept; an
// FFTW_ESTIMATE plan computes the same transform however often it is made.
class PlanCache {
 public:
  static PlanCache& instance() {
    static PlanCache* cache = new PlanCache();  // never destroyed: plans may be in use at exit
    return *cache;
  }

  std::shared_ptr<const ForwardPlan> plan(std::size_t n) {
    std::shared_ptr<const ForwardPlan> evicted;  // released after the lock: its destruction takes it
    std::lock_guard lock(fftw_planner_mutex());
    for (const auto& kept : plans_)
      if (kept->length() == n) return kept;
    std::shared_ptr<const ForwardPlan> made(new ForwardPlan(n), [](const ForwardPlan* p) {
      std::lock_guard destroy_lock(fftw_planner_mutex());
      delete p;
    });
    if (n > kMaxKeptLength) return made;
    if (plans_.size() == kKept) {
      evicted = std::move(plans_.front());
      plans_.erase(plans_.begin());
    }
    plans_.push_back(made);
    return made;
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::vector<std::shared_ptr<const ForwardPlan>> plans_;  // oldest first
};

// |X[k]| of the real input (imaginary parts 0), k = 0 … count − 1, with one plan.
class ForwardTransform {
 public:
  explicit ForwardTransform(std::size_t n) : plan_(PlanCache::instance().plan(n)) {
    // Each thread keeps its buffers, FFTW-aligned as the plan's were.
    thread_local Buffers kept;
    Buffers& buffers = n <= kMaxKeptLength ? kept : own_;
    buffers.reserve(n);
    in_ = buffers.in;
    out_ = buffers.out;
  }

  std::vector<float> magnitudes(std::span<const float> real, std::size_t count) {
    const std::size_t n = plan_->length();
    for (std::size_t j = 0; j < n; ++j) {
      in_[j][0] = real[j];
      in_[j][1] = 0.0f;
    }
    plan_->execute(in_, out_);
    std::vector<float> mags(count);
    // hypot avoids overflow in re² + im².
    for (std::size_t k = 0; k < count; ++k) mags[k] = std::hypot(out_[k][0], out_[k][1]);
    return mags;
  }

 private:
  struct Buffers {
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
    std::size_t size = 0;
    void reserve(std::size_t n) {
      if (n <= size) return;
      release();
      in = fftwf_alloc_complex(n);
      out = fftwf_alloc_complex(n);
      if (!in || !out) {
        release();
        throw std::bad_alloc();
      }
      size = n;
    }
    void release() {
      if (in) fftwf_free(in);
      if (out) fftwf_free(out);
      in = out = nullptr;
      size = 0;
    }
    ~Buffers() { release(); }
  };

  std::shared_ptr<const ForwardPlan> plan_;
  Buffers own_;  // for a length too long to keep
  fftwf_complex* in_;
  fftwf_complex* out_;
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

std::vector<float> spectrum_of(std::span<const float> profile) {
  ForwardTransform transform(profile.size());
  return transform.magnitudes(mean_removed(profile), profile.size());
}

}  // namespace

bool grid_period(ImageView image, Execution execution) {
  const GradientProfiles profiles = gradient_profiles(image, execution);
  const std::vector<std::vector<float>> spectra = low_spectra({profiles.columns, profiles.rows});
  return grid_in_spectra(spectra[0], profiles.columns.size(), spectra[1], profiles.rows.size());
}

bool grid_in_spectra(std::span<const float> column_spectrum, std::size_t width, std::span<const float> row_spectrum,
                     std::size_t height) {
  // Both axes are always evaluated.
  const bool columns = spectrum_period(column_spectrum, width).has_value();
  const bool rows = spectrum_period(row_spectrum, height).has_value();
  return columns || rows;
}

std::optional<float> spectrum_period(std::span<const float> spectrum, std::size_t length) {
  const std::size_t n = length;
  if (n < kMinSpectrumLength || spectrum.size() < n / 2) return std::nullopt;
  const float nf = static_cast<float>(n);
  const auto lo = static_cast<std::size_t>(std::max(0.05f * nf, 1.0f));
  // NOLINTNEXTLINE(bugprone-integer-division): the bins below n / 2
  const auto hi = static_cast<std::size_t>(std::min(nf * 0.16666667f, static_cast<float>(n / 2)));
  float best = 0.0f;
  std::size_t best_k = 0;
  for (std::size_t k = lo; k < hi; ++k) {
    if (spectrum[k] > best) {  // strict: equal magnitudes keep the lower bin
      best = spectrum[k];
      best_k = k;
    }
  }
  if (best_k == 0 || !(best > 0.0f)) return std::nullopt;
  return nf / static_cast<float>(best_k);
}

std::optional<float> fft_period(std::span<const float> profile) {
  if (profile.size() < kMinSpectrumLength) return std::nullopt;
  return spectrum_period(spectrum_of(profile), profile.size());
}

std::vector<float> magnitude_spectrum(std::span<const float> profile) {
  if (profile.size() < kMinSpectrumLength) return {};
  return spectrum_of(profile);
}

std::vector<std::vector<float>> low_spectra(std::initializer_list<std::span<const float>> profiles) {
  const std::vector<std::span<const float>> list(profiles);
  std::vector<std::vector<float>> spectra(list.size());
  std::vector<bool> done(list.size(), false);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::size_t n = list[i].size();
    if (done[i] || n < kMinSpectrumLength) continue;
    // One plan for every profile of this length.
    ForwardTransform transform(n);
    for (std::size_t j = i; j < list.size(); ++j)
      if (list[j].size() == n) {
        spectra[j] = transform.magnitudes(mean_removed(list[j]), n / 2 + 1);
        done[j] = true;
      }
  }
  return spectra;
}

float autocorrelation(std::span<const float> profile, std::uint32_t lag) {
  return autocorrelations(profile, lag, lag)[0];
}

std::vector<float> autocorrelations(std::span<const float> profile, std::uint32_t first_lag, std::uint32_t last_lag) {
  std::vector<float> values(last_lag >= first_lag ? last_lag - first_lag + 1 : 0, 0.0f);
  const std::size_t n = profile.size();
  if (n < kMinSpectrumLength || first_lag >= n / 2) return values;
  const std::size_t s = n / 8;
  const std::size_t e = n - s;
  float sum = 0.0f;
  for (std::size_t i = s; i < e; ++i) sum += profile[i];
  const float mean = sum / static_cast<float>(e - s);
  // The lags below n / 2, all in one pass: each lag's sums still take their terms
  // in increasing i, while the lags' separate sums keep the processor busy.
  const std::size_t lags = std::min<std::size_t>(values.size(), n / 2 - first_lag);
  std::vector<double> sab(lags, 0.0), saa(lags, 0.0), sbb(lags, 0.0);
  for (std::size_t i = s; i + first_lag < e; ++i) {
    const double a = static_cast<double>(profile[i] - mean);
    const double aa = a * a;
    const std::size_t reach = std::min(lags, e - i - first_lag);
    const float* next = profile.data() + i + first_lag;
    for (std::size_t l = 0; l < reach; ++l) {
      const double b = static_cast<double>(next[l] - mean);
      sab[l] += a * b;
      saa[l] += aa;
      sbb[l] += b * b;
    }
  }
  for (std::size_t l = 0; l < lags; ++l) {
    const double d = std::sqrt(saa[l] * sbb[l]);
    values[l] = d < 1e-10 ? 0.0f : static_cast<float>(sab[l] / d);
  }
  return values;
}

}  // namespace quarvel
