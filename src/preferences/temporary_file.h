// A new, randomly named file in a given directory, deleted unless it takes its final name.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "preferences/rewrite_error.h"

namespace preferences {

// Draws the part of a temporary name after ".tmp".
using TemporaryNameDraw = std::function<std::string()>;

inline constexpr std::string_view kTemporaryNamePrefix = ".tmp";
inline constexpr std::size_t kTemporaryNameRandomLength = 6;
inline constexpr int kTemporaryNameAttempts = 65536;

// Six characters drawn at random from A-Z, a-z and 0-9.
[[nodiscard]] std::string draw_random_name();

// The file is made so that a process that ends part-way leaves nothing behind: where the file
// system allows, it has no name until just before its rename; otherwise the platform removes it
// when the process ends (Windows), or it is an ordinary named file. Every name it has that would
// outlive the process is recorded in the process's registry of temporary files until it is
// renamed or removed, and no name is given or renamed once that registry has closed.
class TemporaryFile {
 public:
  // `path` is empty while the file has no name yet; it then takes one drawn by `draw`.
  TemporaryFile(platform::NewFile file, std::filesystem::path directory, std::filesystem::path path,
                TemporaryNameDraw draw);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  // Closes the file and, unless it was renamed, deletes it.
  ~TemporaryFile();

  [[nodiscard]] platform::NewFile& file() { return *file_; }

  // Gives the file a name that outlives the process: a file without a name takes its ".tmp" name,
  // one that the platform would remove with the process is kept.
  [[nodiscard]] std::expected<void, RewriteError> make_lasting();
  // Renames the file (made lasting) over `target`; after that it is no longer deleted.
  [[nodiscard]] std::expected<void, RewriteError> rename_replacing(const std::filesystem::path& target);
  // Closes the file now, deleting it unless it was renamed.
  void close();

 private:
  std::optional<platform::NewFile> file_;
  std::filesystem::path directory_;
  std::filesystem::path path_;
  TemporaryNameDraw draw_;
  bool renamed_ = false;
};

// Creates the temporary file in `directory`. Its ".tmp" name, drawn again while the name is
// taken (kTemporaryNameAttempts times in all), is given at creation or, for a file without a name,
// by make_lasting.
[[nodiscard]] std::expected<TemporaryFile, RewriteError> create_temporary_file(const std::filesystem::path& directory,
                                                                               const TemporaryNameDraw& draw);

}  // namespace preferences
