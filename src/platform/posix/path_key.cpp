// Path identity on POSIX: realpath for existing objects, ICU's full lower-case mapping otherwise.
#include "platform/path_key.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdlib>
#include <memory>

#include "common/utf.h"

namespace platform {

std::expected<std::string, OsError> canonical_path_utf8(const std::filesystem::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_os_error());
  return common::utf8_lossy(resolved.get());
}

std::string to_lower_full(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale gives the language-neutral full mapping, final sigma included.
  const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) std::abort();
  std::string out(utf8.size() * 3 + 4, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                                static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) std::abort();
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

}  // namespace platform
