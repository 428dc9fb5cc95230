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

class TemporaryFile {
 public:
  TemporaryFile(platform::NewFile file, std::filesystem::path path);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  // Closes the file and, unless it was renamed, deletes it.
  ~TemporaryFile();

  [[nodiscard]] platform::NewFile& file() { return *file_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Renames the open file over `target`; after that it is no longer deleted.
  [[nodiscard]] std::expected<void, platform::OsError> rename_replacing(const std::filesystem::path& target);
  // Closes the file now, deleting it unless it was renamed.
  void close();

 private:
  std::optional<platform::NewFile> file_;
  std::filesystem::path path_;
  bool renamed_ = false;
};

// Creates ".tmp" plus a drawn name in `directory` exclusively, drawing again while the name is
// taken, kTemporaryNameAttempts times in all. The error is the text that reports the failure.
[[nodiscard]] std::expected<TemporaryFile, std::string> create_temporary_file(const std::filesystem::path& directory,
                                                                              const TemporaryNameDraw& draw);

}  // namespace preferences
