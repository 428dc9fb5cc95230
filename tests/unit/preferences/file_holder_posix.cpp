// The platform files tests' child mode "file-holder": holds a file the way a running browser
// holds its profile lock, for the running-check tests:
//   MODE PATH   MODE: flock-exclusive, flock-shared, fcntl-write, fcntl-read, ofd-write, ofd-read
// (fcntl- takes a lock owned by the process, ofd- one owned by the open file description).
// Prints "held" once the lock is taken and keeps it until killed (60 s at most).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "argument_decoding.h"
#include "support/child_mode.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::string& mode = args[0];
  const std::filesystem::path path = test_support::decode_path(args[1]);
  const bool reading = mode == "fcntl-read" || mode == "ofd-read";
  const int fd = ::open(path.c_str(), reading ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  int result = -1;
  if (mode == "flock-exclusive" || mode == "flock-shared") {
    result = ::flock(fd, mode == "flock-exclusive" ? LOCK_EX : LOCK_SH);
  } else if (mode.starts_with("fcntl-") || mode.starts_with("ofd-")) {
    struct flock lock{};
    lock.l_type = reading ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    result = ::fcntl(fd, mode.starts_with("ofd-") ? F_OFD_SETLK : F_SETLK, &lock);
  }
  if (result != 0) {
    std::perror("lock");
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  ::sleep(60);
  return 0;
}

[[maybe_unused]] const bool registered = test_support::register_child_mode("file-holder", &run);

}  // namespace
