// A launcher that holds its program in a job, for the tests of a helper started inside one.
//
// job_runner [--no-breakaway] PROGRAM [ARGS...]
//   Makes a job that ends its processes when its last handle closes (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)
//   and, without --no-breakaway, lets them start children outside it (JOB_OBJECT_LIMIT_BREAKAWAY_OK);
//   starts PROGRAM in it with this program's standard output and error and no standard input;
//   prints "STARTED". Then it takes one command per line on standard input:
//     close   closes the job's handle, then prints "ENDED <status>" once PROGRAM has ended, or
//             "NOT ENDED" when it is still running after 30 s
//     <pid>   prints "ALIVE <pid>" while that process runs, "GONE <pid>" once it has ended
//   and exits at the end of its input. Exits with 2 on a usage error, 1 when a call fails.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/command_line_quoting.h"
#include "platform/windows/unique_handles.h"
#include "platform/windows/windows_api.h"

namespace {

using platform::KernelHandle;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int failed(const char* call) {
  std::fprintf(stderr, "job_runner: %s failed: %lu\n", call, ::GetLastError());
  return 1;
}

std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::string process_state(const std::string& text) {
  const auto pid = static_cast<DWORD>(std::stoul(text));
  const KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return "GONE " + text;
  return (::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT ? "ALIVE " : "GONE ") + text;
}

int run(std::vector<std::wstring> args) {
  bool breakaway = true;
  if (!args.empty() && args.front() == L"--no-breakaway") {
    breakaway = false;
    args.erase(args.begin());
  }
  if (args.empty()) {
    std::fputs("usage: job_runner [--no-breakaway] PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  KernelHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return failed("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (breakaway ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return failed("SetInformationJobObject");
  }

  std::vector<std::u16string> arguments;
  for (std::size_t i = 1; i < args.size(); ++i) arguments.push_back(to_u16(args[i]));
  const std::u16string line = common::build_command_line(to_u16(args[0]), arguments);
  std::wstring command_line(line.begin(), line.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(args[0].c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &started)) {
    return failed("CreateProcessW");
  }
  const KernelHandle process(started.hProcess);
  const KernelHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    ::TerminateProcess(process.get(), 1);
    return failed("AssignProcessToJobObject");
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return failed("ResumeThread");
  say("STARTED");

  std::string command;
  while (std::getline(std::cin, command)) {
    if (!command.empty() && command.back() == '\r') command.pop_back();
    if (command == "close") {
      job.reset();
      if (::WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) {
        say("NOT ENDED");
        continue;
      }
      DWORD status = 0;
      ::GetExitCodeProcess(process.get(), &status);
      say("ENDED " + std::to_string(status));
    } else if (!command.empty()) {
      say(process_state(command));
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return run(std::vector<std::wstring>(argv + 1, argv + argc)); }
