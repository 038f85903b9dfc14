// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Moving images between files, memory and PNG bytes; the format follows the
// path's extension (case-insensitive), never the content.
#include <cstdint>
#include <optional>
#include <system_error>
#include <span>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/file_identity.h"
#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"

namespace quarvel {

// The bytes of an image file as they lie on disk: a regular file no larger than an
// image within the decoding limit can be. Errors are read_regular_file's (Io, naming the file).
Result<std::vector<std::uint8_t>> read_image_file(const std::string& path);

// Processing "Failed to load {path}: {codec text}" on any failure. `identity`, when
// given, receives the identity of the file read.
Result<RgbaImage> load_image(const std::string& path, FileIdentity* identity = nullptr);

// An image read by a command that writes its result to a file, and the file that
// result may replace: the output's entry as the command found it before reading, or
// the very file read where the output is the input. Saving with it (save_image's
// `expected`) leaves a file that another program saved meanwhile as it is. The
// output is checked first (check_save_target).
struct ImageForOutput {
  RgbaImage image;
  std::optional<FileIdentity> output_found;  // none where nothing was there
};
Result<ImageForOutput> load_image_for_output(const std::string& input_path, const std::string& output_path);
// The same for an input whose bytes the caller holds (the page's copy of a file
// deleted since it was opened): decoded by `input_path`'s extension, which is never
// opened, with the output found as it is now.
Result<ImageForOutput> decode_image_for_output(std::span<const std::uint8_t> input_bytes, const std::string& input_path,
                                               const std::string& output_path);

// As load_image, for the bytes already read from `path`: a caller that also copies
// or hashes the file decodes the very bytes it kept.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, const std::string& path);

// Io "{path}: {system text}" when an existing file at `path` may not be replaced
// (check_replaceable): the savers call it before their work, and save_image again.
Status check_save_target(const std::string& path);

// Creates the parent folders (Io on failure), checks the target, then encodes by
// extension and replaces the file through a temporary file (Image on failure). A
// format that cannot hold RGBA (.jpg/.jpeg) is refused before anything is written.
// With `expected`, the file is replaced only while it is still that file: else Io
// "{path}: changed during the run; left as it is".
Status save_image(const RgbaImage& image, const std::string& path,
                  const std::optional<FileIdentity>& expected = std::nullopt);

// Whether the path's extension names a format that is read but cannot store 8-bit
// RGBA (.jpg/.jpeg, GIF, PNM), which save_image refuses; false for every other
// extension, an unknown one included.
bool cannot_hold_rgba(const std::string& path);

// The bytes save_image would write to `path`: encoded by its extension, with the
// same Image errors (a .jpg/.jpeg path is refused). `execution` reaches the PNG
// encoder only; the bytes do not depend on it.
Result<std::vector<std::uint8_t>> encode_image(const RgbaImage& image, const std::string& path,
                                               Execution execution = Execution::Sequential);

// As save_image, without creating the parent folder (the packer's sheet, which
// passes Execution::Parallel: one large file written while nothing else runs).
Status save_image_in_existing_folder(const RgbaImage& image, const std::string& path,
                                     Execution execution = Execution::Sequential,
                                     const std::optional<FileIdentity>& expected = std::nullopt);

// The application error of a writer's failure to replace `path`: Io naming the file
// where it changed since it was read, else Image with the system's text.
AppError write_error(const std::string& path, const std::error_code& ec);

// A complete RGBA PNG file in memory; Processing "Failed to encode PNG: {}" on failure.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, Execution execution = Execution::Sequential);

// Source-over blend of `image` onto `canvas` with its top-left at (x, y); pixels
// outside the canvas are dropped.
void overlay(RgbaImage& canvas, const RgbaImage& image, std::uint32_t x, std::uint32_t y);

}  // namespace quarvel
