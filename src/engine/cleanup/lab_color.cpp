// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/lab_color.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quarvel {
namespace {

// Undoes the sRGB transfer curve: a value at or below 0.04045 (bytes 0 to 10) uses the linear
// segment, anything above uses the 2.4 power, so byte 255 gives exactly 1.0.
float linearize(std::uint8_t channel) {
  const float v = static_cast<float>(channel) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The linearisation depends on the byte alone, so it is computed once per value.
const std::array<float, 256>& linear_table() {
  // The static is built on the first call only, and C++ runs the lambda once even when threads
  // call this at the same time.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = linearize(static_cast<std::uint8_t>(c));
    return t;
  }();
  return table;
}

float lab_f(float t) { return t > 0.008856f ? std::pow(t, 0.33333334f) : 7.787f * t + 0.13793103f; }

// Inverts lab_f by cubing t, and falls back to the linear segment when the cube is at or below the
// same cutoff.
float lab_f_inverse(float t) {
  const float cube = t * t * t;
  return cube > 0.008856f ? cube : (t - 0.13793103f) / 7.787f;
}

std::uint8_t encode_channel(float linear) {
  // Written so that a NaN also lands on 0.
  const float c = linear > 0.0f ? std::min(linear, 1.0f) : 0.0f;
  // Inverse of linearize: the linear segment up to 0.0031308, and the 1/2.4 power above it.
  const float v = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41666666f) - 0.055f;
  // std::round rounds halves away from zero; the clamp keeps the cast within 0..255.
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
}

}  // namespace

Lab srgb_to_lab(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  const auto& lin = linear_table();
  const float r = lin[r8], g = lin[g8], b = lin[b8];
  // X and Z are divided by the D65 white point, so white gives x = y = z = 1, f = 1, L = 100 and a
  // = b = 0.
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
  const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  // Float rounding can push black slightly below zero, because 116 · 0.13793103 − 16 ≈ −5e-7; the
  // max pins L at 0.
  return {std::max(116.0f * fy - 16.0f, 0.0f), 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

Rgb lab_to_srgb(const Lab& lab) {
  const float fy = (lab.l + 16.0f) / 116.0f;
  const float fx = fy + lab.a / 500.0f;
  const float fz = fy - lab.b / 200.0f;
  const float x = lab_f_inverse(fx) * 0.95047f;
  const float y = lab_f_inverse(fy);
  const float z = lab_f_inverse(fz) * 1.08883f;
  // A Lab value outside the sRGB gamut produces linear values outside [0, 1] here, and
  // encode_channel clamps them.
  const float r = 3.2404542f * x - 1.5371385f * y - 0.4985314f * z;
  const float g = -0.9692660f * x + 1.8760108f * y + 0.0415560f * z;
  const float b = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;
  return {encode_channel(r), encode_channel(g), encode_channel(b)};
}

}  // namespace quarvel
