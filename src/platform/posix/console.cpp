// Whole-line output to the standard streams; a closed or missing stream drops its lines.
#include "platform/console.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/posix/retry_on_eintr.h"

namespace platform {
namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void write_line(Stream stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
  // One lock for both streams keeps lines whole when they share a terminal or a file.
  const std::lock_guard lock(output_mutex());
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = posix::retry_on_eintr([&] { return ::write(fd, rest.data(), rest.size()); });
    if (written < 0) return;  // EBADF (no stream), EPIPE and the like: the line is dropped.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace platform
