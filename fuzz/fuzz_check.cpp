// Failure reports of the property checks.
#include "fuzz_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

// libFuzzer's -close_fd_mask silences the program's own streams once it has started; a copy of
// standard error taken before that keeps these reports visible.
const int report_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

// Bytes with their non-printable ones (and the backslash) as \xNN.
std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}

}  // namespace

void fail(std::string_view what, std::initializer_list<std::string_view> details) {
  std::string report = "property broken: ";
  report += what;
  for (const std::string_view detail : details) {
    report += "\n  ";
    report += printable(detail);
  }
  report += '\n';
  const int fd = report_fd >= 0 ? report_fd : STDERR_FILENO;
  std::string_view rest = report;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  std::abort();
}

}  // namespace fuzz
