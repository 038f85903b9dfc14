#pragma once
// Luma, luma-gradient profiles and the one-dimensional spectral primitives with
// which the engine looks for the regular spacing of upscaled pixel art.
// All arithmetic is single precision unless a function says otherwise.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/parallel_for.h"
#include "engine/rgba_image.h"

namespace quarvel {

// One value per pixel, row-major: 0 for alpha 0, else ((0.299R + 0.587G) + 0.114B) / 255.
std::vector<float> luma_values(const RgbaImage& image, Execution execution = Execution::Parallel);

// Column and row profiles of absolute luma differences between neighbours; the
// last entry of each stays 0. Each entry sums over the other axis in increasing order.
struct GradientProfiles {
  std::vector<float> columns;  // length width
  std::vector<float> rows;     // length height
};
GradientProfiles gradient_profiles(ImageView image, Execution execution = Execution::Parallel);

// True when fft_period finds a period in the column or the row gradient profile.
bool grid_period(ImageView image, Execution execution = Execution::Parallel);

// The strongest period of roughly 6 to 20 samples, n / k for the largest bin k in
// [max(0.05n, 1), min(n/6, n/2)); none for n < 20 or when no bin rises above 0.
std::optional<float> fft_period(std::span<const float> profile);

// |X[k]| for k = 0 … n − 1 of the mean-removed profile; empty when n < 20.
std::vector<float> magnitude_spectrum(std::span<const float> profile);

// Normalised autocorrelation at `lag` over the middle of the profile (an eighth
// left out at each end), accumulated in double; 0 when undefined.
float autocorrelation(std::span<const float> profile, std::uint32_t lag);

}  // namespace quarvel
