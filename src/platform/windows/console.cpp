// Whole-line output to the standard handles: UTF-16 to a console, UTF-8 bytes to pipes and files.
#include "platform/console.h"

#include <mutex>
#include <string>

#include "common/utf.h"
#include "platform/windows/windows_api.h"

namespace platform {
namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void write_line(Stream stream, std::string_view line) {
  std::string text(line);
  text += '\n';
  // One lock for both streams keeps lines whole when they share a console or a file.
  const std::lock_guard lock(output_mutex());
  const HANDLE handle = ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // no stream: the line is dropped
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::u16string wide = common::utf8_to_utf16(text);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
      if (!::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return;
      done += written;
    }
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!::WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace platform
