// A new, randomly named file in a given directory, deleted unless it takes its final name.
#include "preferences/temporary_file.h"

#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "common/path_join.h"
#include "preferences/temporary_file_registry.h"

namespace preferences {
namespace {

std::filesystem::path draw_path(const std::filesystem::path& directory, const TemporaryNameDraw& draw) {
  return common::join_path(directory, std::string(kTemporaryNamePrefix) + draw());
}

std::unexpected<RewriteError> ending_process() {
  return std::unexpected(RewriteError{RewriteError::Kind::EndingProcess});
}

// Gives the name `path` to a file, or fails with an error for which is_already_exists holds
// when that name is taken.
using NameClaim = std::function<std::expected<void, platform::OsError>(const std::filesystem::path&)>;

// Draws names until `claim` takes one that is free and records it; the path it took, or why none
// was. Each attempt holds the registry's lock for its one call only, so that a stop finds the
// name either recorded or not yet given, and never waits for the rest of the attempts.
std::expected<std::filesystem::path, RewriteError> claim_free_name(const std::filesystem::path& directory,
                                                                   const TemporaryNameDraw& draw,
                                                                   const NameClaim& claim) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::filesystem::path path = draw_path(directory, draw);
    std::expected<void, platform::OsError> claimed;
    const bool open = process_temporary_files().while_open([&](RecordedNames& names) {
      claimed = claim(path);
      if (claimed) names.push_back(path);
    });
    if (!open) return ending_process();
    if (claimed) return path;
    if (!platform::is_already_exists(claimed.error())) return file_operation_failed(claimed.error(), path);
  }
  return std::unexpected(RewriteError{RewriteError::Kind::TooManyTemporaryFiles, std::nullopt, directory});
}

}  // namespace

std::string draw_random_name() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name;
  for (std::size_t i = 0; i < kTemporaryNameRandomLength; ++i) name += kAlphabet[pick(generator)];
  return name;
}

TemporaryFile::TemporaryFile(platform::NewFile file, std::filesystem::path directory, std::filesystem::path path,
                             TemporaryNameDraw draw)
    : file_(std::move(file)), directory_(std::move(directory)), path_(std::move(path)), draw_(std::move(draw)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::exchange(other.file_, std::nullopt)),
      directory_(std::move(other.directory_)),
      path_(std::move(other.path_)),
      draw_(std::move(other.draw_)),
      renamed_(other.renamed_) {}

TemporaryFile::~TemporaryFile() { close(); }

std::expected<void, RewriteError> TemporaryFile::make_lasting() {
  if (!path_.empty()) {
    std::expected<void, platform::OsError> kept;
    const bool open = process_temporary_files().while_open([&](RecordedNames&) { kept = file_->keep_when_closed(); });
    if (!open) return ending_process();
    if (!kept) return file_operation_failed(kept.error());
    return {};
  }
  // The name comes only now, so that until here an interrupted rewrite leaves nothing.
  auto named =
      claim_free_name(directory_, draw_, [&](const std::filesystem::path& path) { return file_->take_name(path); });
  if (!named) return std::unexpected(std::move(named.error()));
  path_ = std::move(*named);
  return {};
}

std::expected<void, RewriteError> TemporaryFile::rename_replacing(const std::filesystem::path& target) {
  std::expected<void, platform::OsError> renamed;
  const bool open = process_temporary_files().while_open([&](RecordedNames& names) {
    renamed = file_->rename_replacing(target);
    if (renamed) std::erase(names, path_);
  });
  if (!open) return ending_process();
  if (!renamed) return file_operation_failed(renamed.error());
  renamed_ = true;
  return {};
}

void TemporaryFile::close() {
  if (!file_) return;
  // Closed first: Windows removes a file that is still open only when its last handle closes.
  file_.reset();
  // A failed delete has no one left to tell; the rewrite reports its own failure. A file that
  // never had a name is gone with its handle; once the registry has closed, the file it recorded
  // has been removed already.
  if (renamed_ || path_.empty()) return;
  (void)process_temporary_files().while_open([&](RecordedNames& names) {
    (void)platform::remove_file(path_);
    std::erase(names, path_);
  });
}

std::expected<TemporaryFile, RewriteError> create_temporary_file(const std::filesystem::path& directory,
                                                                 const TemporaryNameDraw& draw) {
  auto unnamed = platform::create_unnamed_file(directory);
  // Reported with the path the file would have had.
  if (!unnamed) return file_operation_failed(unnamed.error(), draw_path(directory, draw));
  if (*unnamed) return TemporaryFile(std::move(**unnamed), directory, {}, draw);

  std::optional<platform::NewFile> created;
  auto named = claim_free_name(directory, draw,
                               [&](const std::filesystem::path& path) -> std::expected<void, platform::OsError> {
                                 auto file = platform::create_new_file_deleted_unless_renamed(path);
                                 if (!file) return std::unexpected(file.error());
                                 created.emplace(std::move(*file));
                                 return {};
                               });
  if (!named) return std::unexpected(std::move(named.error()));
  return TemporaryFile(std::move(*created), directory, std::move(*named), draw);
}

}  // namespace preferences
