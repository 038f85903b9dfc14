// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The grid test and the one-dimensional spectral primitives with which the engine
// looks for the regular spacing of upscaled pixel art.
// All arithmetic is single precision unless a function says otherwise.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"

namespace quarvel {

// The shortest profile that has a spectrum here: over fewer samples no period of
// roughly 6 to 20 shows more than a few times.
inline constexpr std::size_t kMinSpectrumLength = 20;

// True when fft_period finds a period in the column or the row gradient profile.
bool grid_period(ImageView image, Execution execution = Execution::Parallel);

// The strongest period of roughly 6 to 20 samples, n / k for the largest bin k in
// [max(0.05n, 1), min(n/6, n/2)); none for n < 20 or when no bin rises above 0.
std::optional<float> fft_period(std::span<const float> profile);

// |X[k]| for k = 0 … n − 1 of the mean-removed profile; empty when n < 20.
std::vector<float> magnitude_spectrum(std::span<const float> profile);

// For each profile, the bins k = 0 … ⌊n / 2⌋ of its magnitude_spectrum (what the
// period and harmonic searches read); empty when n < 20. The plans of the lengths
// met lately are kept for the process: making one costs more than using it.
std::vector<std::vector<float>> low_spectra(std::initializer_list<std::span<const float>> profiles);

// fft_period from the low bins of the profile's spectrum; `length` is the profile's n.
std::optional<float> spectrum_period(std::span<const float> spectrum, std::size_t length);

// grid_period from the low bins of the column and row gradient profiles' spectra.
bool grid_in_spectra(std::span<const float> column_spectrum, std::size_t width, std::span<const float> row_spectrum,
                     std::size_t height);

// Normalised autocorrelation at `lag` over the middle of the profile (an eighth
// left out at each end), accumulated in double; 0 when undefined.
float autocorrelation(std::span<const float> profile, std::uint32_t lag);
// autocorrelation at every lag from first_lag to last_lag, from one pass over the profile.
std::vector<float> autocorrelations(std::span<const float> profile, std::uint32_t first_lag, std::uint32_t last_lag);

}  // namespace quarvel
