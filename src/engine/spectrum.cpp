#include "engine/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <fftw3.h>

namespace quarvel {
namespace {

constexpr std::size_t kMinSpectrumLength = 20;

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

  // |X[k]| of the real input (imaginary parts 0), k = 0 … count − 1.
  std::vector<float> magnitudes(std::span<const float> real, std::size_t count) {
    for (std::size_t j = 0; j < n_; ++j) {
      in_[j][0] = real[j];
      in_[j][1] = 0.0f;
    }
    fftwf_execute(plan_);
    std::vector<float> mags(count);
    // hypot avoids overflow in re² + im².
    for (std::size_t k = 0; k < count; ++k) mags[k] = std::hypot(out_[k][0], out_[k][1]);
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

std::vector<float> spectrum_of(std::span<const float> profile) {
  ForwardTransform transform(profile.size());
  return transform.magnitudes(mean_removed(profile), profile.size());
}

}  // namespace

bool grid_period(ImageView image, Execution execution) {
  const GradientProfiles profiles = gradient_profiles(image, execution);
  const std::vector<std::vector<float>> spectra = low_spectra({profiles.columns, profiles.rows});
  // Both axes are always evaluated.
  const bool columns = spectrum_period(spectra[0], profiles.columns.size()).has_value();
  const bool rows = spectrum_period(spectra[1], profiles.rows.size()).has_value();
  return columns || rows;
}

std::optional<float> spectrum_period(std::span<const float> spectrum, std::size_t length) {
  const std::size_t n = length;
  if (n < kMinSpectrumLength || spectrum.size() < n / 2) return std::nullopt;
  const float nf = static_cast<float>(n);
  const auto lo = static_cast<std::size_t>(std::max(0.05f * nf, 1.0f));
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
    // One plan for every profile of this length: a plan computes the same
    // transform whatever buffers it was made on, and these reuse its own.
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
