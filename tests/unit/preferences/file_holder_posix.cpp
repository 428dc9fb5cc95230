// Holds a file the way a running browser holds its profile lock, for the running-check tests:
//   file_holder MODE PATH   MODE: flock-exclusive, flock-shared, fcntl-write, fcntl-read
// Prints "held" once the lock is taken and keeps it until killed (60 s at most).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "argument_decoding.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path path = test_support::decode_path(argv[2]);
  const int fd = ::open(path.c_str(), mode == "fcntl-read" ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  int result = -1;
  if (mode == "flock-exclusive" || mode == "flock-shared") {
    result = ::flock(fd, mode == "flock-exclusive" ? LOCK_EX : LOCK_SH);
  } else if (mode == "fcntl-write" || mode == "fcntl-read") {
    struct flock lock{};
    lock.l_type = mode == "fcntl-write" ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    result = ::fcntl(fd, F_SETLK, &lock);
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
