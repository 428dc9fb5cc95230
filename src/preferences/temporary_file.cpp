// A new, randomly named file in a given directory, deleted unless it takes its final name.
#include "preferences/temporary_file.h"

#include <random>
#include <string_view>
#include <utility>

#include "common/path_join.h"
#include "platform/native_text.h"

namespace preferences {

std::string draw_random_name() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name;
  for (std::size_t i = 0; i < kTemporaryNameRandomLength; ++i) name += kAlphabet[pick(generator)];
  return name;
}

TemporaryFile::TemporaryFile(platform::NewFile file, std::filesystem::path path)
    : file_(std::move(file)), path_(std::move(path)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::exchange(other.file_, std::nullopt)), path_(std::move(other.path_)), renamed_(other.renamed_) {}

TemporaryFile::~TemporaryFile() { close(); }

std::expected<void, platform::OsError> TemporaryFile::rename_replacing(const std::filesystem::path& target) {
  auto renamed = file_->rename_replacing(target);
  if (renamed) renamed_ = true;
  return renamed;
}

void TemporaryFile::close() {
  if (!file_) return;
  // Closed first: Windows removes a file that is still open only when its last handle closes.
  file_.reset();
  // A failed delete has no one left to tell; the rewrite reports its own failure.
  if (!renamed_) (void)platform::remove_file(path_);
}

std::expected<TemporaryFile, std::string> create_temporary_file(const std::filesystem::path& directory,
                                                                const TemporaryNameDraw& draw) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::filesystem::path path = common::join_path(directory, std::string(kTemporaryNamePrefix) + draw());
    auto created = platform::create_new_file(path);
    if (created) return TemporaryFile(std::move(*created), std::move(path));
    if (!platform::is_already_exists(created.error())) {
      return std::unexpected(platform::io_error_text(created.error()) + " at path " + platform::quoted_form(path));
    }
  }
  return std::unexpected("too many temporary files exist at path " + platform::quoted_form(directory));
}

}  // namespace preferences
