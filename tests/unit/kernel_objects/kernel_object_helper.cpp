// The kernel object tests' child mode "kernel-objects": a second process that creates, opens,
// signals and waits on named objects as told by its arguments, and reports each outcome as one
// line on standard output.
//
//   create-mutex NAME            report "created" or "existed", hold until stdin closes
//   create-event NAME SET        the same for a manual-reset event; SET 1 signals it first
//   create-global-event NAME     the same with the installation stop event's descriptor
//   open-event ACCESS NAME       report "opened", hold until stdin closes
//   signal NAME                  open for modify access, signal, report "signalled"
//   wait NAME...                 open all, report "ready", wait, report "woken INDEX"
//   race-mutex NAME              wait for stdin to close, create, report, hold until fd 3 closes
//   churn NAME COUNT [LOG]       create and close COUNT times; report "created N"; with LOG, the
//                                creator of a new object appends "E pid" and "L pid" around its hold
//   fds                          report each open descriptor above 2 as "fd N TARGET", then "end"
//   foreign-ops FOLDER PREFIX    try to delete, rename and re-permission the files of PREFIX
//   as-user UID COMMAND...       become UID (group too) and run COMMAND
// A failed call reports "error CODE".
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/kernel_objects.h"
#include "platform/posix/retry_on_eintr.h"
#include "support/child_mode.h"

namespace {

constexpr const char* kInstallationSecurity = "D:(A;;1048578;;;AU)(A;;2031619;;;SY)(A;;2031619;;;BA)";

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void report_error(const platform::KernelObjectError& error) { report("error " + std::to_string(error.code)); }

void wait_for_end_of(int fd) {
  std::array<char, 64> buffer{};
  while (platform::posix::retry_on_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); }) > 0) {
  }
}

void report_created(const std::expected<platform::CreatedObject, platform::KernelObjectError>& created) {
  if (!created) return report_error(created.error());
  report(created->already_existed ? "existed" : "created");
}

std::u16string wide(const char* text) { return common::utf8_to_utf16(text); }

int run(const std::vector<std::string>& args);

int list_descriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return 1;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    std::array<char, 4096> target{};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    report("fd " + std::to_string(fd) + " " +
           std::string(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0));
  }
  ::closedir(listing);
  report("end");
  return 0;
}

int foreign_operations(const std::string& folder, const std::string& prefix) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return 1;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::string(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    std::string path = folder;
    path += '/';
    path += name;
    const int unlinked = ::unlink(path.c_str()) == 0 ? 0 : errno;
    const int renamed = ::rename(path.c_str(), (path + ".moved").c_str()) == 0 ? 0 : errno;
    const int permissions = ::chmod(path.c_str(), 0777) == 0 ? 0 : errno;
    report(name + " unlink " + std::to_string(unlinked) + " rename " + std::to_string(renamed) + " chmod " +
           std::to_string(permissions));
  }
  report("end");
  return 0;
}

int churn(const char* name, int count, const char* log_path) {
  int log = -1;
  if (log_path != nullptr) log = ::open(log_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  int creations = 0;
  for (int round = 0; round < count; ++round) {
    auto created = platform::CreateMutexW(wide(name), true);
    if (!created) {
      report_error(created.error());
      return 1;
    }
    if (!created->already_existed) {
      ++creations;
      if (log >= 0) {
        const std::string enter = "E " + std::to_string(::getpid()) + "\n";
        const std::string leave = "L " + std::to_string(::getpid()) + "\n";
        [[maybe_unused]] ssize_t written = ::write(log, enter.data(), enter.size());
        written = ::write(log, leave.data(), leave.size());
      }
    }
  }
  report("created " + std::to_string(creations));
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string& command = args[0];
  const auto arg = [&](std::size_t i) { return i < args.size() ? args[i].c_str() : ""; };
  if (command == "create-mutex") {
    auto created = platform::CreateMutexW(wide(arg(1)), true);
    report_created(created);
    wait_for_end_of(0);
  } else if (command == "create-event") {
    auto created = platform::CreateEventW(wide(arg(1)), true, false);
    if (created && std::string(arg(2)) == "1") {
      if (auto signalled = platform::SetEvent(created->object); !signalled) report_error(signalled.error());
    }
    report_created(created);
    wait_for_end_of(0);
  } else if (command == "create-global-event") {
    auto descriptor = platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(kInstallationSecurity),
                                                                                     platform::kSddlRevision1);
    if (!descriptor) {
      report_error(descriptor.error());
      return 1;
    }
    auto created = platform::CreateEventExW(*descriptor, wide(arg(1)), platform::kCreateEventManualReset,
                                            platform::kSynchronize | platform::kEventModifyState);
    report_created(created);
    wait_for_end_of(0);
  } else if (command == "open-event") {
    auto opened = platform::OpenEventW(static_cast<std::uint32_t>(std::strtoul(arg(1), nullptr, 0)), wide(arg(2)));
    if (!opened) {
      report_error(opened.error());
      return 1;
    }
    report("opened");
    wait_for_end_of(0);
  } else if (command == "signal") {
    auto opened = platform::OpenEventW(platform::kEventModifyState, wide(arg(1)));
    if (!opened) {
      report_error(opened.error());
      return 1;
    }
    if (auto signalled = platform::SetEvent(*opened); !signalled) {
      report_error(signalled.error());
      return 1;
    }
    report("signalled");
  } else if (command == "wait") {
    std::vector<platform::KernelObject> events;
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto opened = platform::OpenEventW(platform::kSynchronize | platform::kEventModifyState, wide(arg(i)));
      if (!opened) {
        report_error(opened.error());
        return 1;
      }
      events.push_back(std::move(*opened));
    }
    std::vector<const platform::KernelObject*> pointers;
    for (const auto& event : events) pointers.push_back(&event);
    report("ready");
    const std::uint32_t woken = platform::WaitForMultipleObjects(pointers, false, platform::kInfinite);
    report("woken " + std::to_string(woken));
  } else if (command == "race-mutex") {
    wait_for_end_of(0);
    auto created = platform::CreateMutexW(wide(arg(1)), true);
    report_created(created);
    wait_for_end_of(3);
  } else if (command == "churn") {
    return churn(arg(1), std::atoi(arg(2)), args.size() > 3 ? arg(3) : nullptr);
  } else if (command == "fds") {
    return list_descriptors();
  } else if (command == "foreign-ops") {
    return foreign_operations(arg(1), arg(2));
  } else if (command == "as-user") {
    const auto user = static_cast<uid_t>(std::strtoul(arg(1), nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
      report("error setuid " + std::to_string(errno));
      return 1;
    }
    return run(std::vector<std::string>(args.begin() + 2, args.end()));
  } else {
    return 2;
  }
  return 0;
}

[[maybe_unused]] const bool registered = test_support::register_child_mode("kernel-objects", &run);

}  // namespace
