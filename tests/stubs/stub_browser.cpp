// A stand-in for the browser in tests: records how it was started and holds parent.lock on request.
//
// Tests install it as "ostrevin" (Linux) or "ostrevin.exe" (Windows). Two modes:
//
// Started the way the helper starts the browser (any arguments but --hold-lock):
//   1. When STUB_BROWSER_HOLD_SECONDS is set, takes <profile>/parent.lock the way the browser
//      does (<profile> is the argument after --profile); exits with status 3 if it cannot.
//   2. Writes the value of STUB_BROWSER_SAY, when set, as one line on standard output and on
//      standard error, so that tests can tell where its streams lead.
//   3. Appends one record of this start to the record file, in one write. Because the lock is
//      taken and the line written first, a test that sees the record knows both are done.
//   4. Holds the lock for STUB_BROWSER_HOLD_SECONDS seconds, or until the file named by
//      STUB_BROWSER_RELEASE_FILE exists, then exits with status 0.
//
// stub_browser --hold-lock <profile> [--fcntl|--flock|--ofd] [--non-dumpable] [--seconds N]
//   Takes <profile>/parent.lock, prints "HOLDING" on standard output and holds the lock: with
//   --seconds for N seconds, otherwise until standard input reaches its end (at most 600 s).
//   Linux takes both an flock and an fcntl write lock unless one kind is named (--ofd: a write
//   lock owned by the open file description instead of the process); --non-dumpable then makes
//   the process non-dumpable, which closes its /proc entries to everyone but root. Exits with
//   status 3 when the lock cannot be taken, 2 on a usage error.
//
// The record file is STUB_BROWSER_RECORD when set, else <profile>/stub-browser-record.txt; there
// is no record when neither is known. Each start appends a block of "key value" lines:
//   start <pid>
//   program <hex>          argv[0]
//   arg <hex>              one line per argument after argv[0], in order
//   cwd <hex>              the working directory
//   fd <n> <hex>           Linux: each descriptor open at start, with its /proc link target
//   blocked <n,n,...>      Linux: the signals in the signal mask (the value may be empty)
//   ignored <n,n,...>      Linux: the signals whose disposition is SIG_IGN
//   caught <n,n,...>       Linux: the signals with a handler (sanitizer runtimes install some)
//   affinity <n,n,...>     Linux: the processors it may run on
//   cmdline <hex>          Windows: GetCommandLineW as received
//   handle <hex> <state>   Windows: for each handle value in STUB_BROWSER_PROBE_HANDLES
//                          (comma-separated hex), "invalid", "other", or "file <hex path>"
//   end
// <hex> is the native text in lower-case hex: the bytes on Linux, UTF-16LE on Windows. Argument
// values arrive as the C runtime splits the command line (wmain on Windows).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/posix/retry_on_eintr.h"
#endif

namespace {

using Native = std::filesystem::path::string_type;
using Char = std::filesystem::path::value_type;

constexpr int kUsageError = 2;
constexpr int kLockError = 3;

Native native(std::string_view ascii) { return Native(ascii.begin(), ascii.end()); }

std::string hex(const Native& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const Char unit : text) {
    // UTF-16 units are written low byte first; single bytes as they are.
    auto value = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(unit));
    for (std::size_t byte = 0; byte < sizeof(Char); ++byte) {
      out += kDigits[(value >> 4) & 0xF];
      out += kDigits[value & 0xF];
      value >>= 8;
    }
  }
  return out;
}

std::optional<Native> environment(const char* name) {
#ifdef _WIN32
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
#else
  const char* value = std::getenv(name);
#endif
  if (value == nullptr) return std::nullopt;
  return Native(value);
}

std::optional<long> environment_number(const char* name) {
  const auto value = environment(name);
  if (!value) return std::nullopt;
  const std::string text(value->begin(), value->end());
  return std::strtol(text.c_str(), nullptr, 10);
}

void fail(const std::string& message) { std::fprintf(stderr, "stub_browser: %s\n", message.c_str()); }

#ifdef _WIN32

// The lock file opened with no sharing, as the browser keeps it.
class ProfileLock {
 public:
  ProfileLock(const std::filesystem::path& profile) {
    const std::filesystem::path path = profile / L"parent.lock";
    handle_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) fail("CreateFileW parent.lock failed: " + std::to_string(::GetLastError()));
  }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  ~ProfileLock() {
    if (held()) ::CloseHandle(handle_);
  }
  [[nodiscard]] bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::string current_directory() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(length);
  return hex(buffer);
}

std::string probe_handle(std::uintptr_t value) {
  const HANDLE handle = reinterpret_cast<HANDLE>(value);
  DWORD flags = 0;
  if (!::GetHandleInformation(handle, &flags)) return "invalid";
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length == 0 || length >= path.size()) return "other";
  path.resize(length);
  return "file " + hex(path);
}

std::string inherited_state() {
  std::string out = "cmdline " + hex(::GetCommandLineW()) + "\n";
  const auto list = environment("STUB_BROWSER_PROBE_HANDLES");
  if (!list) return out;
  const std::string text(list->begin(), list->end());
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(begin, end - begin);
    const auto value = static_cast<std::uintptr_t>(std::strtoull(item.c_str(), nullptr, 16));
    out += "handle " + item + " " + probe_handle(value) + "\n";
    begin = end + 1;
  }
  return out;
}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

bool append_record(const std::filesystem::path& path, const std::string& block) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == block.size();
}

DWORD WINAPI drain_input(void*) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD received = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &received, nullptr) && received != 0) {
  }
  return 0;
}

// Returns when standard input reaches its end or fails, or after `limit`.
void wait_for_input_end(std::chrono::seconds limit) {
  const HANDLE thread = ::CreateThread(nullptr, 0, drain_input, nullptr, 0, nullptr);
  if (thread == nullptr) return;
  ::WaitForSingleObject(thread, static_cast<DWORD>(std::chrono::milliseconds(limit).count()));
  ::CloseHandle(thread);
}

#else

struct LockKinds {
  bool flock = true;
  bool fcntl = true;
  // The fcntl lock owned by the open file description rather than by the process.
  bool open_file_owned = false;
};

// The lock file opened for writing and locked exclusively, as the browser keeps it.
class ProfileLock {
 public:
  explicit ProfileLock(const std::filesystem::path& profile, LockKinds kinds = {}) {
    const std::filesystem::path path = profile / "parent.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      fail("open parent.lock failed: errno " + std::to_string(errno));
      return;
    }
    if (kinds.flock && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      fail("flock failed: errno " + std::to_string(errno));
      release();
      return;
    }
    struct flock whole_file{};
    whole_file.l_type = F_WRLCK;
    whole_file.l_whence = SEEK_SET;
    if (kinds.fcntl && ::fcntl(fd_, kinds.open_file_owned ? F_OFD_SETLK : F_SETLK, &whole_file) != 0) {
      fail("fcntl F_SETLK failed: errno " + std::to_string(errno));
      release();
    }
  }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  ~ProfileLock() { release(); }
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

std::string current_directory() {
  std::error_code error;
  return hex(std::filesystem::current_path(error).native());
}

std::string signal_list(bool (*select)(int)) {
  std::string out;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!select(signal_number)) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(signal_number);
  }
  return out;
}

bool is_blocked(int signal_number) {
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  return ::sigismember(&mask, signal_number) == 1;
}

std::optional<struct sigaction> disposition(int signal_number) {
  struct sigaction action{};
  if (::sigaction(signal_number, nullptr, &action) != 0) return std::nullopt;
  return action;
}

bool is_ignored(int signal_number) {
  const auto action = disposition(signal_number);
  return action && (action->sa_flags & SA_SIGINFO) == 0 && action->sa_handler == SIG_IGN;
}

bool is_caught(int signal_number) {
  const auto action = disposition(signal_number);
  if (!action) return false;
  if ((action->sa_flags & SA_SIGINFO) != 0) return true;
  return action->sa_handler != SIG_IGN && action->sa_handler != SIG_DFL;
}

std::string processor_list() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "unknown";
  std::string out;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (!CPU_ISSET(processor, &allowed)) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(processor);
  }
  return out;
}

std::string inherited_state() {
  std::string out;
  // Listed before anything of ours is opened, so that every entry but the listing's own came in
  // with the program (or from its runtime's start-up).
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(directory);
    std::vector<int> descriptors;
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      const int descriptor = std::atoi(entry->d_name);
      if (descriptor != own) descriptors.push_back(descriptor);
    }
    ::closedir(directory);
    for (const int descriptor : descriptors) {
      std::string target(4096, '\0');
      const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
      const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
      target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      out += "fd " + std::to_string(descriptor) + " " + hex(target) + "\n";
    }
  }
  out += "blocked " + signal_list(is_blocked) + "\n";
  out += "ignored " + signal_list(is_ignored) + "\n";
  out += "caught " + signal_list(is_caught) + "\n";
  out += "affinity " + processor_list() + "\n";
  return out;
}

int process_id() { return static_cast<int>(::getpid()); }

bool append_record(const std::filesystem::path& path, const std::string& block) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, block.data(), block.size());
  ::close(fd);
  return written == static_cast<ssize_t>(block.size());
}

// Returns when standard input reaches its end or fails, or after `limit`.
void wait_for_input_end(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Taken anew for each poll, so that an interrupted poll waits only for the rest.
  const auto milliseconds_left = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
  };
  for (;;) {
    if (milliseconds_left() == 0) return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = platform::posix::retry_on_eintr([&] { return ::poll(&input, 1, milliseconds_left()); });
    if (ready <= 0) return;
    char buffer[256];
    const ssize_t received =
        platform::posix::retry_on_eintr([&] { return ::read(STDIN_FILENO, buffer, sizeof buffer); });
    if (received <= 0) return;
  }
}

#endif

// Waits `seconds`, ending early once `release_file` exists.
void hold_for(long seconds, const std::optional<Native>& release_file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (release_file && std::filesystem::exists(std::filesystem::path(*release_file), error)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int hold_lock_mode(const std::vector<Native>& args) {
  if (args.size() < 2) {
    fail("usage: stub_browser --hold-lock <profile> [--fcntl|--flock] [--seconds N]");
    return kUsageError;
  }
  const std::filesystem::path profile(args[1]);
  std::optional<long> seconds;
#ifndef _WIN32
  LockKinds kinds;
  bool non_dumpable = false;
#endif
  for (std::size_t i = 2; i < args.size(); ++i) {
#ifndef _WIN32
    if (args[i] == native("--fcntl")) {
      kinds.flock = false;
      continue;
    }
    if (args[i] == native("--flock")) {
      kinds.fcntl = false;
      continue;
    }
    if (args[i] == native("--ofd")) {
      kinds.flock = false;
      kinds.open_file_owned = true;
      continue;
    }
    if (args[i] == native("--non-dumpable")) {
      non_dumpable = true;
      continue;
    }
#endif
    if (args[i] == native("--seconds") && i + 1 < args.size()) {
      const std::string text(args[i + 1].begin(), args[i + 1].end());
      seconds = std::strtol(text.c_str(), nullptr, 10);
      ++i;
      continue;
    }
    fail("unknown argument");
    return kUsageError;
  }
#ifdef _WIN32
  const ProfileLock lock(profile);
#else
  const ProfileLock lock(profile, kinds);
  if (non_dumpable && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    fail("prctl failed: errno " + std::to_string(errno));
    return kLockError;
  }
#endif
  if (!lock.held()) return kLockError;
  std::fputs("HOLDING\n", stdout);
  std::fflush(stdout);
  if (seconds) {
    hold_for(*seconds, std::nullopt);
  } else {
    wait_for_input_end(std::chrono::seconds(600));
  }
  return 0;
}

int browser_mode(const std::vector<Native>& args) {
  std::optional<std::filesystem::path> profile;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == native("--profile")) profile = std::filesystem::path(args[i + 1]);
  }
  const std::string state = inherited_state();  // first, before this program opens anything

  const std::optional<long> hold_seconds = environment_number("STUB_BROWSER_HOLD_SECONDS");
  std::optional<ProfileLock> lock;
  if (hold_seconds && profile) {
    lock.emplace(*profile);
    if (!lock->held()) return kLockError;
  }

  if (const auto say = environment("STUB_BROWSER_SAY")) {
    const std::string line = std::string(say->begin(), say->end()) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  std::optional<std::filesystem::path> record;
  if (const auto variable = environment("STUB_BROWSER_RECORD")) {
    record = std::filesystem::path(*variable);
  } else if (profile) {
    record = *profile / native("stub-browser-record.txt");
  }
  if (record) {
    std::string block = "start " + std::to_string(process_id()) + "\n";
    block += "program " + hex(args[0]) + "\n";
    for (std::size_t i = 1; i < args.size(); ++i) block += "arg " + hex(args[i]) + "\n";
    block += "cwd " + current_directory() + "\n";
    block += state;
    block += "end\n";
    if (!append_record(*record, block)) fail("cannot write the record");
  }

  if (lock) hold_for(*hold_seconds, environment("STUB_BROWSER_RELEASE_FILE"));
  return 0;
}

int run(const std::vector<Native>& args) {
  if (args.empty()) return kUsageError;
  if (args.size() >= 2 && args[1] == native("--hold-lock")) {
    return hold_lock_mode(std::vector<Native>(args.begin() + 1, args.end()));
  }
  return browser_mode(args);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(std::vector<Native>(argv, argv + argc)); }
#else
int main(int argc, char** argv) { return run(std::vector<Native>(argv, argv + argc)); }
#endif
