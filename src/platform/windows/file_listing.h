// The metadata of a path taken from its directory-listing entry, for the Windows file layer.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/files.h"

namespace platform {

// FindFirstFileExW on the name: works while another process holds the file open without sharing
// or when this user may not open it. Describes the entry itself: a symbolic link is no file here.
[[nodiscard]] std::expected<FileMetadata, OsError> query_metadata_from_listing(const std::filesystem::path& path);

}  // namespace platform
