// A new, randomly named file in a given directory, deleted unless it takes its final name.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"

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
// when the process ends (Windows), or it is an ordinary named file.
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

  // Gives a file without a name its ".tmp" name, then renames it over `target`; after that it is
  // no longer deleted. The error is the text that reports the failure.
  [[nodiscard]] std::expected<void, std::string> rename_replacing(const std::filesystem::path& target);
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
// by rename_replacing. The error is the text that reports the failure.
[[nodiscard]] std::expected<TemporaryFile, std::string> create_temporary_file(const std::filesystem::path& directory,
                                                                              const TemporaryNameDraw& draw);

}  // namespace preferences
