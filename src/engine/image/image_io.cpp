// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/image/image_io.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/file_replace.h"
#include "engine/image/codecs.h"

namespace quarvel {

namespace {

using codecs::CodecResult;
using codecs::ImageFormat;

// The format comes from the path alone. The extension is checked before emptiness, so an unknown
// extension's text wins over "The file is empty". The four stb formats pass their format along so
// the signature can be checked against it.
CodecResult<RgbaImage> decode_bytes(std::span<const std::uint8_t> data, const std::string& path) {
  auto format = codecs::format_from_path(path);
  if (!format) return std::unexpected(std::move(format.error()));
  // One plain text for every format (TurboJPEG's would only name its failing call).
  if (data.empty()) return std::unexpected(std::string("The file is empty"));
  switch (*format) {
    case ImageFormat::Png: return codecs::decode_png(data);
    case ImageFormat::Jpeg: return codecs::decode_jpeg(data);
    case ImageFormat::WebP: return codecs::decode_webp(data);
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tga:
    case ImageFormat::Pnm: return codecs::decode_stb(data, *format);
  }
  return std::unexpected(std::string("The image format could not be determined"));
}

// Every load error becomes Processing and names the path.
Result<RgbaImage> load_failure(const std::string& path, const std::string& text) {
  return fail(AppError::processing(fmt::format("Failed to load {}: {}", path, text)));
}

// Encoders read width × height × 4 bytes; a buffer of any other size is refused.
bool buffer_matches(const RgbaImage& image) { return image.pixels.size() == image.pixel_count() * 4; }
// Shared by encode_for_path and encode_png, so both refuse a mismatched buffer with the same text.
constexpr const char* kBufferMismatch = "The pixel buffer does not match the image's width and height";

// Checks the format before the buffer. Jpeg, Gif and Pnm fall through to the Rgba8 text that names
// the format.
CodecResult<codecs::Bytes> encode_for_path(const RgbaImage& image, const std::string& path, Execution execution) {
  auto format = codecs::format_from_path(path);
  if (!format) return std::unexpected(std::move(format.error()));
  if (!buffer_matches(image)) return std::unexpected(std::string(kBufferMismatch));
  switch (*format) {
    case ImageFormat::Png: return codecs::encode_png(image, execution);
    case ImageFormat::WebP: return codecs::encode_webp_lossless(image);
    case ImageFormat::Bmp: return codecs::encode_bmp(image);
    case ImageFormat::Tga: return codecs::encode_tga(image);
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Pnm: break;  // cannot hold 8-bit RGBA; never flattened
  }
  return std::unexpected(fmt::format("The encoder or decoder for {} does not support the color type `Rgba8`",
                                     codecs::format_name(*format)));
}

}  // namespace

// Gives an image within the pixel limit room in the file size limit, even if its file is twice the
// RGBA buffer's size.
static_assert(kImageFileSizeLimit >= 2 * kMaxImageBytes, "an image within the pixel limit must fit the file limit");

Result<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
  return read_regular_file(path, kImageFileSizeLimit);
}

// The extension is checked here and again in decode_bytes, so an unknown one fails without reading
// the file.
Result<RgbaImage> load_image(const std::string& path, FileIdentity* identity) {
  // An unknown extension is refused before the file is opened.
  if (auto format = codecs::format_from_path(path); !format) return load_failure(path, format.error());
  // Fills identity, when given, with the file that was actually read.
  auto bytes = read_file_bytes(path, kImageFileSizeLimit, identity);
  if (!bytes) return load_failure(path, bytes.error());
  return decode_image(*bytes, path);
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, const std::string& path) {
  auto image = decode_bytes(bytes, path);
  if (!image) return load_failure(path, image.error());
  return std::move(*image);
}

// Encoding failures become Image errors, unlike the Processing errors of loading.
Result<std::vector<std::uint8_t>> encode_image(const RgbaImage& image, const std::string& path, Execution execution) {
  auto bytes = encode_for_path(image, path, execution);
  if (!bytes) return fail(AppError::image(std::move(bytes.error())));
  return std::move(*bytes);
}

// Its switch must stay in step with encode_for_path's: true exactly where that function refuses.
bool cannot_hold_rgba(const std::string& path) {
  auto format = codecs::format_from_path(path);
  if (!format) return false;
  switch (*format) {
    case ImageFormat::Png:
    case ImageFormat::WebP:
    case ImageFormat::Bmp:
    case ImageFormat::Tga: return false;
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Pnm: return true;
  }
  return false;
}

Result<ImageForOutput> load_image_for_output(const std::string& input_path, const std::string& output_path) {
  QV_CHECK(check_save_target(output_path));
  // Looked at before the input is read: a save between the two is then seen at the swap.
  std::optional<FileIdentity> found = entry_identity(output_path.c_str());
  FileIdentity read;
  QV_TRY(image, load_image(input_path, &read));
  // When the output is the input file (same device and inode), the identity recorded at read time
  // replaces the earlier look, so a later save replaces only the file as it was read.
  if (found && found->device == read.device && found->inode == read.inode) found = read;
  return ImageForOutput{std::move(image), found};
}

// Here nothing is opened for the input, so the output's identity is simply the one found now.
Result<ImageForOutput> decode_image_for_output(std::span<const std::uint8_t> input_bytes, const std::string& input_path,
                                               const std::string& output_path) {
  QV_CHECK(check_save_target(output_path));
  std::optional<FileIdentity> found = entry_identity(output_path.c_str());
  QV_TRY(image, decode_image(input_bytes, input_path));
  return ImageForOutput{std::move(image), found};
}

Status check_save_target(const std::string& path) {
  if (auto replaceable = check_replaceable(path); !replaceable) return fail(AppError::io_at(path, replaceable.error()));
  return {};
}

// Only the changed-since-read code keeps an Io error naming the path; any other failure becomes
// Image with the system's text.
AppError write_error(const std::string& path, const std::error_code& ec) {
  if (ec == changed_since_read()) return AppError::io_at(path, ec);
  return AppError::image(os_error_text(ec));
}

// Checks the target, encodes the whole file in memory, and only then replaces it. An encoding
// failure therefore leaves the target untouched.
Status save_image_in_existing_folder(const RgbaImage& image, const std::string& path, Execution execution,
                                     const std::optional<FileIdentity>& expected) {
  QV_CHECK(check_save_target(path));
  // Encoded whole in memory first, so a refused format never touches the target.
  QV_TRY(bytes, encode_image(image, path, execution));
  // With expected set, replace_file compares the current file against it before swapping in the
  // new bytes.
  auto written = replace_file(std::filesystem::path(path), std::span<const std::uint8_t>(bytes), expected);
  if (!written) return fail(write_error(path, written.error()));
  return {};
}

Status save_image(const RgbaImage& image, const std::string& path, const std::optional<FileIdentity>& expected) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, and then nothing is created. create_directories does not
  // fail because the folders already exist.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec));
  }
  // save_image always encodes sequentially; only save_image_in_existing_folder passes a caller's
  // Execution on.
  return save_image_in_existing_folder(image, path, Execution::Sequential, expected);
}

// The buffer check comes first, as in encode_image, but a failure here is a Processing error with
// its own prefix.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, Execution execution) {
  auto bytes = buffer_matches(image) ? codecs::encode_png(image, execution)
                                     : CodecResult<codecs::Bytes>(std::unexpected(std::string(kBufferMismatch)));
  if (!bytes) return fail(AppError::processing(fmt::format("Failed to encode PNG: {}", bytes.error())));
  return std::move(*bytes);
}

}  // namespace quarvel
