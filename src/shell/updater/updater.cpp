// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/updater/updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include "base/app_error.h"
#include "shell/updater/minisign.h"

namespace quarvel::shell {

namespace {

// The file's bytes, mapped read-only for as long as this lives.
class MappedFile {
 public:
  // Opens, sizes and maps in one pass, and any failure leaves ok_ false. A zero-length file cannot
  // be mapped, so it counts as readable with no bytes. The descriptor is closed in every case,
  // while the mapping outlives it.
  explicit MappedFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      if (size_ == 0) {
        ok_ = true;
      } else {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
          data_ = static_cast<const std::uint8_t*>(p);
          ok_ = true;
        }
      }
    }
    ::close(fd);
  }
  // Unmaps only what the constructor mapped. Empty and failed files have a null data_.
  ~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  // A copy would unmap the same pages a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  // A null data_ always yields an empty span, whatever size_ holds.
  std::span<const std::uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

}  // namespace

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
  // The running version is checked first, so a bad current_version fails before any network
  // request.
  auto running = parse_semantic_version(settings.current_version);
  if (!running) return fail(AppError::io("the running version is not a semantic version: " + settings.current_version));
  if (settings.endpoints.empty()) return fail(AppError::io("no update endpoint is configured"));
  std::string failure;
  // A fetch failure moves on to the next endpoint and keeps only the latest message. A manifest
  // that arrives but does not parse ends the loop at once, without trying the remaining endpoints.
  for (const std::string& endpoint : settings.endpoints) {
    auto text = https_get_text(endpoint, kManifestCap, settings.https);
    if (!text) {
      failure = text.error().message;
      continue;
    }
    auto manifest = parse_update_manifest(*text, settings.target);
    if (!manifest) return fail(manifest.error());
    // Equal precedence counts as no update: a manifest for 1.3.0 against running 1.3.0 compares to
    // 0 and gives nothing. A newer version without an artefact for this target also gives nothing.
    if (compare_precedence(manifest->version, *running) <= 0 || !manifest->artifact) return std::nullopt;
    return UpdateOffer{manifest->version_text, manifest->notes, *manifest->artifact};
  }
  // Reached only when every endpoint failed to answer, and the last one's message is reported.
  return fail(AppError::io(failure));
}

Result<StagedFile> download_update(const UpdaterSettings& settings, const UpdateOffer& offer) {
  const UpdateArtifact& artifact = offer.artifact;
  // Checked before any transfer: a size of 0, or one above kArtifactCap (512 MiB), is refused.
  if (artifact.size == 0 || artifact.size > kArtifactCap)
    return fail(AppError::io("the update's size of " + std::to_string(artifact.size) + " bytes is not allowed"));
  // The key and signature are parsed before downloading, so bad ones cost no transfer.
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  auto signature = parse_minisign_signature(artifact.minisig);
  if (!signature) return fail(signature.error());

  // Only the callback sets this, so a non-empty text marks a transfer failure as distinct from a
  // failure to stage the file.
  std::string transfer_failure;
  std::uint64_t received = 0;
  // The callback streams into the staged file's descriptor. An error code it returns fails the
  // staging, and transfer_failure carries the actual reason out.
  auto staged = stage_streamed_replacement(settings.program, 0600, [&](int fd) -> std::error_code {
    auto got = https_get(
        artifact.url, artifact.size,
        [&](std::span<const char> piece) -> Status {
          if (auto ec = write_all(fd, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()))
            return fail(AppError::io("cannot write the update: " + os_error_text(ec)));
          // Counts the bytes actually written, which are compared with the announced size once the
          // transfer ends.
          received += piece.size();
          return {};
        },
        settings.https);
    if (!got) {
      transfer_failure = got.error().message;
      return std::make_error_code(std::errc::io_error);
    }
    // For example, an announced 12345678 with 12000000 received is refused, even though the
    // transfer itself succeeded.
    if (received != artifact.size) {
      transfer_failure = "the update is " + std::to_string(received) + " bytes long, not " +
                         std::to_string(artifact.size) + " as announced";
      return std::make_error_code(std::errc::io_error);
    }
    return {};
  });
  if (!staged) {
    if (!transfer_failure.empty()) return fail(AppError::io(transfer_failure));
    return fail(AppError::io("cannot write the update beside " + settings.program.string() + ": " +
                             os_error_text(staged.error())));
  }

  // The signature is checked against the bytes as they lie on disk, read back through a mapping,
  // rather than against the pieces as they arrived.
  MappedFile file(staged->staged_path());
  if (!file.ok()) return fail(AppError::io("cannot read the downloaded update back"));
  if (auto verified = verify_minisign(*key, *signature, file.bytes()); !verified)
    return fail(AppError::io("the update's signature is not valid: " + verified.error().message));
  // The trusted comment binds the signed file to its version, so an older signed
  // release cannot be offered as a newer one.
  std::string expected_comment = settings.package_name + " " + offer.version;
  // For package_name "quarvel" and offer version "1.4.0", the trusted comment must read exactly
  // "quarvel 1.4.0".
  if (signature->trusted_comment != expected_comment)
    return fail(AppError::io("the update's signature is for \"" + signature->trusted_comment + "\", not \"" +
                             expected_comment + "\""));
  return std::move(*staged);
}

Status install_update(const UpdaterSettings& settings, StagedFile downloaded) {
  struct stat program{};
  // stat follows symbolic links, so the mode copied is that of the file the path finally names.
  if (::stat(settings.program.c_str(), &program) != 0)
    return fail(AppError::io("cannot read the program file " + settings.program.string() + ": " +
                             os_error_text(std::error_code(errno, std::system_category()))));
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  if (::chmod(downloaded.staged_path().c_str(), program.st_mode & 07777) != 0)
    return fail(
        AppError::io("cannot set the update's mode: " + os_error_text(std::error_code(errno, std::system_category()))));
  // The mode is set before the commit, so the file appears under the program's path already
  // carrying its final mode.
  if (auto committed = downloaded.commit(); !committed)
    return fail(AppError::io("cannot replace " + settings.program.string() + ": " + os_error_text(committed.error())));
  return {};
}

}  // namespace quarvel::shell
