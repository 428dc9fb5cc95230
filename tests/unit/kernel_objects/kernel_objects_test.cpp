// Tests of the named kernel objects: the calls in one process on both platforms, and on Linux
// real helper processes that create, hold, signal, wait, race and die.
#include "platform/kernel_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/utf.h"
#include "support/child_mode.h"
#include "support/qemu_user.h"
#include "support/temporary_directory.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#endif

namespace {

using platform::CreatedObject;
using platform::KernelObject;
using platform::WinError;

// Each bracketed entry of this descriptor text has six fields split by semicolons: type, flags,
// rights, two object fields, and the account it applies to. Here authenticated users (AU) get a
// different rights number from the system (SY) and the administrators (BA). On Linux the choice
// shows in the file mode: an event made with this text gets a FIFO of mode 0622, one made without
// it 0600.
constexpr const char* kInstallationSecurity = "D:(A;;1048578;;;AU)(A;;2031619;;;SY)(A;;2031619;;;BA)";
// Both rights are needed for a handle that is waited on and also set: waiting needs the first,
// SetEvent the second. HandlesHaveOnlyTheAccessAskedFor checks each one alone.
constexpr std::uint32_t kSyncAndModify = platform::kSynchronize | platform::kEventModifyState;

// A name no other test run uses.
std::string unique_name(const std::string& label) {
  // The lambda runs once per process, at the first call, so the names of one run share a random
  // part while two runs at the same time get different ones. That matters because the names are
  // visible to other processes.
  static const std::string run = [] {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
  }();
  // The counter keeps two calls with the same label apart: the first name ends in "-mutex-1", and
  // a later call with "mutex" gets a higher number. Tests that need the same object twice must
  // therefore keep the returned name.
  static int counter = 0;
  return "wendrel-test-" + run + "-" + label + "-" + std::to_string(++counter);
}

// The test names are UTF-8 but the calls under test take UTF-16, so each name is converted here.
std::u16string wide(const std::string& text) { return common::utf8_to_utf16(text); }

// Throws instead of asserting, because gtest's ASSERT macros work only in functions that return
// void. An exception still fails just the running test. An object that already existed counts as
// success here; callers read already_existed to tell the two apart.
CreatedObject create_mutex(const std::string& name) {
  auto created = platform::CreateMutexW(wide(name), true);
  if (!created) throw std::runtime_error("CreateMutexW failed: " + std::to_string(created.error().code));
  // The value sits inside the result object, so a plain return would copy it; the move hands the
  // handle itself to the caller.
  return std::move(*created);
}

// The `true` asks for a manual-reset event, which stays set after a wait. initial_state matters
// only when this call makes the object: joining an existing event leaves its state as it was.
CreatedObject create_event(const std::string& name, bool initial_state = false) {
  auto created = platform::CreateEventW(wide(name), true, initial_state);
  if (!created) throw std::runtime_error("CreateEventW failed: " + std::to_string(created.error().code));
  return std::move(*created);
}

// Converts the text anew at each call and throws when it is refused, so callers can pass the
// result straight on.
platform::SecurityDescriptor installation_security() {
  auto descriptor = platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(kInstallationSecurity),
                                                                                   platform::kSddlRevision1);
  if (!descriptor) throw std::runtime_error("conversion failed: " + std::to_string(descriptor.error().code));
  return std::move(*descriptor);
}

// Adds the "Global\" prefix itself, so callers pass the bare name. The handle gets both the right
// to wait and the right to signal.
CreatedObject create_global_event(const std::string& name) {
  auto created = platform::CreateEventExW(installation_security(), wide("Global\\" + name),
                                          platform::kCreateEventManualReset, kSyncAndModify);
  if (!created) throw std::runtime_error("CreateEventExW failed: " + std::to_string(created.error().code));
  return std::move(*created);
}

// The `false` means that one signalled object is enough. The result is kWaitObject0 plus the index
// in the list, or kWaitTimeout or kWaitFailed. The list is taken by value so that tests can write
// it in braces.
std::uint32_t wait_any(std::vector<const KernelObject*> objects, std::uint32_t milliseconds) {
  return platform::WaitForMultipleObjects(objects, false, milliseconds);
}

// A time limit of 0 only looks at the state and returns at once. These events are manual-reset, so
// looking does not change what a later check sees.
bool is_signalled(const KernelObject& event) { return wait_any({&event}, 0) == platform::kWaitObject0; }

// --- One process, both platforms ---

TEST(KernelObjects, SecondCreateOfAMutexFindsTheFirst) {
  const std::string name = "Local\\" + unique_name("mutex");
  // The first handle must stay open while the second is made, as the object would otherwise end
  // and the second call would create a new one.
  CreatedObject first = create_mutex(name);
  EXPECT_FALSE(first.already_existed);
  CreatedObject second = create_mutex(name);
  EXPECT_TRUE(second.already_existed);
}

TEST(KernelObjects, OpeningAMissingEventGivesFileNotFound) {
  // The loop variable is a std::string rather than a char pointer, so that it can be joined with
  // the unique name below.
  for (const std::string prefix : {"Local\\", "Global\\"}) {
    auto opened = platform::OpenEventW(platform::kEventModifyState, wide(prefix + unique_name("missing")));
    ASSERT_FALSE(opened.has_value()) << prefix;
    EXPECT_EQ(opened.error().code, platform::kErrorFileNotFound) << prefix;
  }
}

// Mutexes and events share one set of names within a namespace. The test tries the clash in both
// directions, and for an event both by opening and by creating, since these are separate calls.
TEST(KernelObjects, ANameHeldByTheOtherKindGivesInvalidHandle) {
  const std::string mutex_name = "Local\\" + unique_name("kind-mutex");
  const std::string event_name = "Local\\" + unique_name("kind-event");
  CreatedObject mutex = create_mutex(mutex_name);
  CreatedObject event = create_event(event_name);

  auto opened = platform::OpenEventW(kSyncAndModify, wide(mutex_name));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, platform::kErrorInvalidHandle);
  auto as_event = platform::CreateEventW(wide(mutex_name), true, false);
  ASSERT_FALSE(as_event.has_value());
  EXPECT_EQ(as_event.error().code, platform::kErrorInvalidHandle);
  auto as_mutex = platform::CreateMutexW(wide(event_name), false);
  ASSERT_FALSE(as_mutex.has_value());
  EXPECT_EQ(as_mutex.error().code, platform::kErrorInvalidHandle);
}

TEST(KernelObjects, AnObjectEndsWithItsLastHandle) {
  const std::string name = "Local\\" + unique_name("last-close");
  {
    // Held in an optional so that the creating handle can be closed in the middle of the block
    // while the second one lives on.
    std::optional<CreatedObject> first = create_event(name);
    ASSERT_TRUE(platform::SetEvent(first->object).has_value());
    auto second = platform::OpenEventW(kSyncAndModify, wide(name));
    ASSERT_TRUE(second.has_value());
    first.reset();
    // The second handle keeps the object, and its state, alive.
    EXPECT_TRUE(is_signalled(*second));
    // Asks for an unsignalled event but joins the existing one, so the state set through the first
    // handle is what it sees.
    CreatedObject third = create_event(name);
    EXPECT_TRUE(third.already_existed);
    EXPECT_TRUE(is_signalled(third.object));
  }
  // Leaving the block closed the second and third handles, the last ones, so the name must be free
  // again.
  auto opened = platform::OpenEventW(kSyncAndModify, wide(name));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, platform::kErrorFileNotFound);
  CreatedObject again = create_event(name);
  EXPECT_FALSE(again.already_existed);
  // The old object was signalled when it ended; a new one under the same name must not take over
  // that state.
  EXPECT_FALSE(is_signalled(again.object));
}

TEST(KernelObjects, EventsAreManualResetAndKeepTheirInitialState) {
  CreatedObject set = create_event("Local\\" + unique_name("initially-set"), true);
  EXPECT_EQ(wait_any({&set.object}, 0), platform::kWaitObject0);
  EXPECT_EQ(wait_any({&set.object}, 0), platform::kWaitObject0);  // a wait does not reset it

  CreatedObject unset = create_event("Local\\" + unique_name("initially-unset"), false);
  EXPECT_EQ(wait_any({&unset.object}, 0), platform::kWaitTimeout);
  ASSERT_TRUE(platform::SetEvent(unset.object).has_value());
  ASSERT_TRUE(platform::SetEvent(unset.object).has_value());  // setting twice is no error
  EXPECT_EQ(wait_any({&unset.object}, 0), platform::kWaitObject0);
  EXPECT_EQ(wait_any({&unset.object}, 0), platform::kWaitObject0);
}

// Signals the events from the highest index down, so the expected answer moves from 3 to 1 to 0
// although the earlier ones stay set. An implementation that reported the latest or the first
// signal seen would need the order of the list to pass.
TEST(KernelObjects, AWaitReportsTheLowestSignalledIndex) {
  std::vector<CreatedObject> events;
  for (int i = 0; i < 4; ++i) events.push_back(create_event("Local\\" + unique_name("index")));
  // The pointers are taken only after the four events are in the vector, because a push_back that
  // grows it would move the elements and leave earlier pointers dangling.
  const std::vector<const KernelObject*> all = {&events[0].object, &events[1].object, &events[2].object,
                                                &events[3].object};
  EXPECT_EQ(wait_any(all, 0), platform::kWaitTimeout);
  ASSERT_TRUE(platform::SetEvent(events[3].object).has_value());
  EXPECT_EQ(wait_any(all, 0), platform::kWaitObject0 + 3);
  ASSERT_TRUE(platform::SetEvent(events[1].object).has_value());
  EXPECT_EQ(wait_any(all, 1000), platform::kWaitObject0 + 1);
  ASSERT_TRUE(platform::SetEvent(events[0].object).has_value());
  // A wait without a time limit must still look at the current state first; here it returns at
  // once because index 0 is already set.
  EXPECT_EQ(wait_any(all, platform::kInfinite), platform::kWaitObject0);
}

TEST(KernelObjects, AWaitWithATimeLimitEndsAfterIt) {
  CreatedObject event = create_event("Local\\" + unique_name("timeout"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_any({&event.object}, 200), platform::kWaitTimeout);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 10 ms of slack under the 200 ms limit for differences between clocks
  // and timers. The upper bound is wide so that a loaded machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(190));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(KernelObjects, ASignalFromAnotherThreadEndsAWait) {
  CreatedObject first = create_event("Local\\" + unique_name("thread-a"));
  CreatedObject second = create_event("Local\\" + unique_name("thread-b"));
  // The thread uses `second` by reference, so it is joined before the events go out of scope. Its
  // delay lets the main thread get into the wait first, so that the signal has to wake it.
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)platform::SetEvent(second.object);
  });
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t woken = wait_any({&first.object, &second.object}, 10000);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  signaller.join();
  EXPECT_EQ(woken, platform::kWaitObject0 + 1);
  // The wait may last 10 seconds, so an end within 5 shows that the signal woke it and not the
  // time limit.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(KernelObjects, HandlesHaveOnlyTheAccessAskedFor) {
  const std::string name = unique_name("access");
  // Asks for the right to wait only. Even the handle that created the event gets no more than
  // that, so setting it through this handle is refused.
  auto waiter = platform::CreateEventExW(installation_security(), wide("Global\\" + name),
                                         platform::kCreateEventManualReset, platform::kSynchronize);
  ASSERT_TRUE(waiter.has_value()) << waiter.error().code;
  auto refused = platform::SetEvent(waiter->object);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, platform::kErrorAccessDenied);

  auto signaller = platform::OpenEventW(platform::kEventModifyState, wide("Global\\" + name));
  ASSERT_TRUE(signaller.has_value()) << signaller.error().code;
  // The reverse case: a handle that may only signal cannot be waited on. The wait reports
  // kWaitFailed rather than a timeout, so a caller can tell a wrong handle from an event that is
  // not set.
  EXPECT_EQ(wait_any({&*signaller}, 0), platform::kWaitFailed);
  ASSERT_TRUE(platform::SetEvent(*signaller).has_value());
  // The two handles with one right each still refer to one object: what the signaller sets, the
  // waiter sees.
  EXPECT_EQ(wait_any({&waiter->object}, 1000), platform::kWaitObject0);
}

TEST(KernelObjects, TheInstallationStopEventIsSharedAndHonoursInitialSet) {
  const std::string name = unique_name("installation");
  CreatedObject first = create_global_event(name);
  EXPECT_FALSE(first.already_existed);
  CreatedObject second = create_global_event(name);
  EXPECT_TRUE(second.already_existed);
  // The same name in the session namespace is another object.
  auto local = platform::OpenEventW(platform::kEventModifyState, wide("Local\\" + name));
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().code, platform::kErrorFileNotFound);

  auto opened = platform::OpenEventW(platform::kEventModifyState, wide("Global\\" + name));
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(platform::SetEvent(*opened).has_value());
  // The second handle comes first in the list, so index 0 means that the signal, given through a
  // third handle, reached the second one.
  EXPECT_EQ(wait_any({&second.object, &first.object}, 1000), platform::kWaitObject0);

  // A separate name is needed here, since the initial-set flag can only show its effect on an
  // object that this call creates.
  auto set =
      platform::CreateEventExW(installation_security(), wide("Global\\" + unique_name("installation-set")),
                               platform::kCreateEventManualReset | platform::kCreateEventInitialSet, kSyncAndModify);
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(is_signalled(set->object));
}

struct DescriptorCase {
  const char* text;
  std::uint32_t revision;
  // Several codes may be listed where more than one answer is acceptable; any one of them passes.
  std::vector<WinError> accepted_errors;  // empty: the text converts
};

TEST(KernelObjects, SecurityDescriptorTextsAreValidated) {
  // Texts that do not begin with a known section, such as "garbage" or "X:", must give the
  // parameter error, while a bad entry inside a list must give the ACL error. "D:" converts with
  // revision 1 and is refused with revision 2, so the last case tests the revision alone.
  const std::vector<DescriptorCase> cases = {
      {kInstallationSecurity, 1, {}},
      {"D:", 1, {}},
      {"D:P(A;;GA;;;WD)", 1, {}},
      {"O:BAD:(A;;0x10;;;AU)", 1, {}},
      {"D:(A;;1;;;S-1-5-11)", 1, {}},
      {"D:(A;OICI;GRGW;;;BU)(D;;1;;;AN)", 1, {}},
      {"garbage", 1, {platform::kErrorInvalidParameter}},
      {"X:(A;;1;;;AU)", 1, {platform::kErrorInvalidParameter}},
      {"D:(A;;1048578;;;ZZ)", 1, {platform::kErrorInvalidAcl}},
      {"D:(A;;1;;;AU", 1, {platform::kErrorInvalidAcl}},
      {"D:(A;XX;1;;;AU)", 1, {platform::kErrorInvalidAcl}},
      {"D:(A;;1;x;;AU)", 1, {platform::kErrorInvalidAcl}},
      {"D:(A;;1;;;S-1-x)", 1, {platform::kErrorInvalidAcl}},
      {"D:(Q;;1;;;AU)", 1, {platform::kErrorInvalidAcl, 1705}},
      {"D:", 2, {platform::kErrorUnknownRevision}},
  };
  for (const DescriptorCase& c : cases) {
    auto converted = platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(c.text), c.revision);
    if (c.accepted_errors.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(converted.has_value()) << c.text << " gave " << converted.error().code;
    } else {
      ASSERT_FALSE(converted.has_value()) << c.text;
      EXPECT_NE(std::find(c.accepted_errors.begin(), c.accepted_errors.end(), converted.error().code),
                c.accepted_errors.end())
          << c.text << " gave " << converted.error().code;
    }
  }
}

TEST(KernelObjects, NamesAreKeptApartExactly) {
  const std::string base = unique_name("names");
  // The two long names differ only in their last character, after 120 equal ones, so cutting or
  // shortening a name would make them one object.
  const std::string long_tail(120, 'x');
  // These names become the same if they are folded, escaped or normalised carelessly: a capital
  // letter, a slash beside the literal text "%2F", a dot beside "%2E", and an accented e as one
  // code point beside e with a combining accent. The four-byte character needs two UTF-16 units.
  const std::vector<std::string> names = {
      base + "-plain",
      base + "-Plain",
      base + "-a/b",
      base + "-a%2Fb",
      base + "-a.b",
      base + "-a%2Eb",
      base + "-..",
      base + "-sp ace",
      base + "-\xC3\xA9",
      base + "-e\xCC\x81",
      base + "-\xF0\x9F\xA6\x80",
      base + "-" + long_tail + "1",
      base + "-" + long_tail + "2",
  };
  // The handles are kept until the end of the test. In the first loop a name that collides with an
  // earlier one shows as already existing; in the second each name must find its object still
  // there.
  std::vector<CreatedObject> held;
  for (const std::string& name : names) {
    held.push_back(create_mutex("Local\\" + name));
    EXPECT_FALSE(held.back().already_existed) << name;
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(create_mutex("Local\\" + name).already_existed) << name;
  }
  // A name without a namespace prefix is a session-local one.
  EXPECT_TRUE(create_mutex(names[0]).already_existed);
  // The same text under the other namespace must name a new object, although the session-local one
  // is still held.
  EXPECT_FALSE(create_mutex("Global\\" + names[0]).already_existed);
}

TEST(KernelObjects, AWaitOnNothingFails) {
  // An empty list is an error, not a wait that times out, even with a limit of 0.
  EXPECT_EQ(platform::WaitForMultipleObjects({}, false, 0), platform::kWaitFailed);
}

#ifndef _WIN32

// --- Linux: the objects across real processes ---

constexpr std::chrono::seconds kLineTimeout{20};
// Global events have their files here, shared by the users of the machine, so tests that count
// files must filter by their own unique name.
const std::string kSharedFolder = "/run/lock/halvorn-kernel-objects";

// This program again in its "kernel-objects" mode, with pipes to its standard input and output.
class Helper {
 public:
  // A descriptor of -1 means that none is given, as valid ones start at 0. Designated initialisers
  // must name the fields in this order.
  struct Options {
    int stdin_fd = -1;  // a descriptor to read from instead of a pipe of its own
    int fd3 = -1;       // handed over as descriptor 3
    std::optional<std::vector<std::string>> environment;
  };

  // Passes on default options through a second constructor. Its initialiser list is compiled with
  // the class complete, so Options{} may rely on the default member values above.
  explicit Helper(const std::vector<std::string>& args) : Helper(args, Options{}) {}

  Helper(const std::vector<std::string>& args, const Options& options) {
    test_support::ChildOptions child;
    // With a descriptor of the test's own, several helpers can share one input, and closing its
    // write end then reaches them all together.
    child.input = options.stdin_fd >= 0 ? test_support::ChildStream::from_descriptor(options.stdin_fd)
                                        : test_support::ChildStream::pipe();
    child.output = test_support::ChildStream::pipe();
    if (options.fd3 >= 0) child.descriptors.emplace_back(options.fd3, 3);
    child.environment = options.environment;
    // A helper ends by itself once its input closes; a kill is the last resort.
    child.grace = std::chrono::seconds(10);
    auto started = test_support::ChildProcess::start(test_support::this_program(), args,
                                                     test_support::child_mode_options("kernel-objects", child));
    // A constructor cannot use ASSERT, so a failed start throws. A Helper that exists has
    // therefore always started its process, and the methods below use child_ without checking it.
    if (!started) throw std::runtime_error(started.error());
    child_.emplace(std::move(*started));
  }

  pid_t pid() const { return static_cast<pid_t>(child_->process_id()); }

  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kLineTimeout) {
    return child_->read_line(timeout);
  }

  // Turns a missing line into a text that no helper is expected to print, so a comparison fails
  // with a readable message instead of reading an empty optional.
  std::string expect_line(std::chrono::milliseconds timeout = kLineTimeout) {
    auto line = read_line(timeout);
    return line.value_or("<no line>");
  }

  // The gentle way to end a helper: it sees the end of its input and can close its handles.
  // Compare kill_hard, which gives it no chance to tidy up.
  void close_stdin() { child_->close_input(); }

  void kill_hard() { child_->kill(); }

  // Bounded wait for the exit; false when the helper still runs.
  bool wait_exit(std::chrono::milliseconds timeout) { return child_->wait(timeout).has_value(); }

 private:
  // Optional only because the process is started in the constructor's body, after the options have
  // been put together.
  std::optional<test_support::ChildProcess> child_;
};

// How often a process has been switched out, also of its own accord: a blocked process is not
// switched at all, one that polls or sleeps in a loop is, at every turn.
long context_switches(pid_t pid) {
  // If the process is gone the file does not open, the loop reads nothing and the result is 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long switches = 0;
  for (std::string line; std::getline(status, line);) {
    // The test is on the start of the line, so "nonvoluntary" is not also taken for "voluntary".
    // With lines holding 12 and 3 the result is 15; stol skips the tab after the colon.
    if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
      switches += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return switches;
}

// Waits (up to the line limit) until the process's main thread blocks in poll() (the C library
// may make it a ppoll), where a wait on kernel objects sleeps.
bool blocked_in_poll(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kLineTimeout;
  // Processors without poll (64-bit ARM) have ppoll alone.
  std::vector<std::string> poll_calls{std::to_string(SYS_ppoll) + " "};
#ifdef SYS_poll
  // The trailing space makes the whole number match: without it, call 7 would also match a line
  // that starts with 73.
  poll_calls.push_back(std::to_string(SYS_poll) + " ");
#endif
  while (std::chrono::steady_clock::now() < deadline) {
    // The kernel writes the number of the call a blocked process is in at the start of this line,
    // and the word "running" for one that is not blocked. The file is opened again at each turn to
    // get the current state.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    if (std::getline(syscall, line) &&
        std::ranges::any_of(poll_calls, [&](const std::string& call) { return line.starts_with(call); })) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> files_of(const std::filesystem::path& folder, const std::string& stem) {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code passed in, a folder that is missing or unreadable gives an empty list
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // The dot ends the stem, so a name ending in "-1" does not also collect the files of one
    // ending in "-12".
    if (name.starts_with(stem + ".")) names.push_back(name);
  }
  return names;
}

// The name of this user's one file of `stem` and `kind` in `folder` ("<none>" without one).
std::string own_file(const std::filesystem::path& folder, const std::string& stem, char kind) {
  // File names start with the stem, the kind letter and the user's number, each closed by a dot,
  // such as "name.m.1000.". The last dot keeps user 100 from matching user 1000.
  const std::string prefix = stem + "." + kind + "." + std::to_string(::geteuid()) + ".";
  std::vector<std::string> names;
  for (const std::string& name : files_of(folder, stem)) {
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names.size() == 1 ? names.front() : "<none>";
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status{};
  // lstat looks at the path itself and not at what a link points to. A failure gives 0, which is
  // none of the modes the tests expect.
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The current environment without the variables named.
std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  // The environment list has no length; a null pointer ends it.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool drop = false;
    // The "=" is part of the comparison, so a variable whose name merely begins with one of these
    // is kept.
    for (const std::string& name : names) drop = drop || text.starts_with(name + "=");
    if (!drop) kept.push_back(text);
  }
  return kept;
}

TEST(KernelObjectsAcrossProcesses, AnotherProcessFindsTheMutexAndTheEvent) {
  const std::string mutex_name = "Local\\" + unique_name("cross-mutex");
  const std::string event_name = "Local\\" + unique_name("cross-event");
  Helper mutex_holder({"create-mutex", mutex_name});
  ASSERT_EQ(mutex_holder.expect_line(), "created");
  // The helper creates this event already set. The test then joins it asking for an unset one, so
  // finding it signalled proves that the state came from the other process.
  Helper event_holder({"create-event", event_name, "1"});
  ASSERT_EQ(event_holder.expect_line(), "created");

  EXPECT_TRUE(create_mutex(mutex_name).already_existed);
  CreatedObject event = create_event(event_name);
  EXPECT_TRUE(event.already_existed);
  EXPECT_TRUE(is_signalled(event.object));

  Helper kind_check({"signal", mutex_name});
  // The helpers print the bare Windows code: 6 is the invalid-handle error for a name of the other
  // kind, and 2 below is file-not-found.
  EXPECT_EQ(kind_check.expect_line(), "error 6");
  Helper missing({"signal", "Local\\" + unique_name("cross-missing")});
  EXPECT_EQ(missing.expect_line(), "error 2");
}

TEST(KernelObjectsAcrossProcesses, ASignalWakesEveryWaiterAtOnceWithoutPolling) {
  if (test_support::under_qemu_user()) {
    GTEST_SKIP() << test_support::kQemuUserProcSyscall << ", so the wait in poll cannot be seen";
  }
  const std::string first_name = "Local\\" + unique_name("wake-a");
  const std::string second_name = "Local\\" + unique_name("wake-b");
  CreatedObject first = create_event(first_name);
  CreatedObject second = create_event(second_name);
  std::vector<std::unique_ptr<Helper>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::make_unique<Helper>(std::vector<std::string>{"wait", first_name, second_name}));
  }
  for (auto& waiter : waiters) ASSERT_EQ(waiter->expect_line(), "ready");
  // "ready" comes before the wait sets up its watches; switches are counted only from when every
  // waiter sits in its poll, so that a set-up slowed by load does not count as waking.
  for (auto& waiter : waiters) ASSERT_TRUE(blocked_in_poll(waiter->pid())) << "waiter never reached its poll";

  // A blocked waiter is not woken until the signal.
  std::vector<long> before;
  // The baseline is taken per waiter once all of them are blocked, so only switches during the
  // quiet time below are counted.
  for (auto& waiter : waiters) before.push_back(context_switches(waiter->pid()));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    // A waiter that looked at the events every 100 ms would be switched out about six times in the
    // 600 ms. Two are tolerated for stray wake-ups that have nothing to do with polling.
    EXPECT_LE(context_switches(waiters[i]->pid()) - before[i], 2) << "waiter " << i << " wakes by itself";
    EXPECT_FALSE(waiters[i]->read_line(std::chrono::milliseconds(0)).has_value());
  }

  // Timed from the signal, not from the signaller's start, which the sanitizers make slow.
  Helper signaller({"signal", second_name});
  ASSERT_EQ(signaller.expect_line(), "signalled");
  const auto start = std::chrono::steady_clock::now();
  // The lines are read one after another but timed together, so the 2 seconds below cover all four
  // waiters. "woken 1" is the index of the second name in each waiter's list.
  for (auto& waiter : waiters) EXPECT_EQ(waiter->expect_line(std::chrono::seconds(5)), "woken 1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(is_signalled(second.object));
  EXPECT_FALSE(is_signalled(first.object));
}

TEST(KernelObjectsAcrossProcesses, AWaiterSeesTheLowestSignalledIndex) {
  const std::vector<std::string> names = {"Local\\" + unique_name("low-0"), "Local\\" + unique_name("low-1"),
                                          "Local\\" + unique_name("low-2")};
  std::vector<CreatedObject> events;
  for (const std::string& name : names) events.push_back(create_event(name));
  // Index 2 is set before index 1 and both before the waiter starts, so the waiter finds two set
  // events and must choose by index, not by age.
  ASSERT_TRUE(platform::SetEvent(events[2].object).has_value());
  ASSERT_TRUE(platform::SetEvent(events[1].object).has_value());
  Helper waiter({"wait", names[0], names[1], names[2]});
  EXPECT_EQ(waiter.expect_line(), "ready");
  EXPECT_EQ(waiter.expect_line(std::chrono::seconds(5)), "woken 1");
}

TEST(KernelObjectsAcrossProcesses, ObjectsEndWithTheLastHandleInAnyProcess) {
  const std::string name = "Local\\" + unique_name("last-handle");
  // Held by pointer so that the helper can be ended and destroyed in the middle of the test.
  auto holder = std::make_unique<Helper>(std::vector<std::string>{"create-event", name, "1"});
  ASSERT_EQ(holder->expect_line(), "created");
  // Our handle must be open before the creator lets go, or the object would end between the two
  // steps.
  auto ours = platform::OpenEventW(kSyncAndModify, wide(name));
  ASSERT_TRUE(ours.has_value());
  holder->close_stdin();
  ASSERT_TRUE(holder->wait_exit(std::chrono::seconds(10)));
  holder.reset();

  // Our handle keeps it: another process still finds it, signalled.
  Helper second({"create-event", name, "0"});
  EXPECT_EQ(second.expect_line(), "existed");
  second.close_stdin();
  ASSERT_TRUE(second.wait_exit(std::chrono::seconds(10)));
  EXPECT_TRUE(is_signalled(*ours));
  // Assigning an error destroys the handle held in the result, without needing another scope.
  ours = std::unexpected(platform::kErrorSuccess);  // closes the last handle

  Helper third({"create-event", name, "0"});
  EXPECT_EQ(third.expect_line(), "created");
}

TEST(KernelObjectsAcrossProcesses, AKilledHoldersObjectsAreGone) {
  const std::string mutex_stem = unique_name("killed-mutex");
  const std::string event_stem = unique_name("killed-event");
  // A runtime directory of the test's own keeps other programs' objects out of the folder and
  // removes the files left behind once the test ends.
  test_support::TemporaryDirectory runtime;
  const std::filesystem::path folder = runtime.path() / "halvorn-kernel-objects";
  Helper::Options options;
  // The old value is removed before the new one is added, so the helpers do not get the variable
  // twice.
  std::vector<std::string> environment = environment_without({"XDG_RUNTIME_DIR"});
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
  options.environment = environment;
  Helper mutex_holder({"create-mutex", "Local\\" + mutex_stem}, options);
  Helper event_holder({"create-event", "Local\\" + event_stem, "1"}, options);
  ASSERT_EQ(mutex_holder.expect_line(), "created");
  ASSERT_EQ(event_holder.expect_line(), "created");
  // Killed helpers cannot remove their files, unlike those that end through close_stdin; this is
  // what leaves the stale files checked below.
  mutex_holder.kill_hard();
  event_holder.kill_hard();
  // The files are left behind, and still they read as absent.
  EXPECT_EQ(files_of(folder, mutex_stem).size(), 1U);
  EXPECT_EQ(files_of(folder, event_stem).size(), 1U);

  Helper open_after({"signal", "Local\\" + event_stem}, options);
  // The file exists but no live process holds it, so opening must report file-not-found, the same
  // as for a name never used.
  EXPECT_EQ(open_after.expect_line(), "error 2");
  Helper new_mutex({"create-mutex", "Local\\" + mutex_stem}, options);
  EXPECT_EQ(new_mutex.expect_line(), "created");
  Helper new_event({"create-event", "Local\\" + event_stem, "0"}, options);
  EXPECT_EQ(new_event.expect_line(), "created");
  Helper waiter({"wait", "Local\\" + event_stem}, options);
  EXPECT_EQ(waiter.expect_line(), "ready");
  // The dead event was created set. A new one under its name is created unset, so a waiter that
  // wakes here would have picked up the old state.
  EXPECT_FALSE(waiter.read_line(std::chrono::milliseconds(300)).has_value()) << "the new event is signalled";
  Helper signaller({"signal", "Local\\" + event_stem}, options);
  EXPECT_EQ(signaller.expect_line(), "signalled");
  EXPECT_EQ(waiter.expect_line(std::chrono::seconds(5)), "woken 0");
}

TEST(KernelObjectsAcrossProcesses, OfManyRacingProcessesExactlyOneCreates) {
  for (int round = 0; round < 5; ++round) {
    const std::string name = "Local\\" + unique_name("race");
    int go[2];
    int hold[2];
    // `go` is the racers' shared input and `hold` their descriptor 3. Close-on-exec keeps the
    // write ends out of the helpers; a copy left open in any of them would stop the others from
    // seeing the end of the pipe when it is closed here.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    std::vector<std::unique_ptr<Helper>> racers;
    for (int i = 0; i < 12; ++i) {
      racers.push_back(
          std::make_unique<Helper>(std::vector<std::string>{"race-mutex", name},
                                   Helper::Options{.stdin_fd = go[0], .fd3 = hold[0], .environment = std::nullopt}));
    }
    ::close(go[0]);
    ::close(hold[0]);
    // Gives the twelve helpers time to start and block on their input, so that the race is over
    // the create call and not over process start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(go[1]);  // all start at once
    int created = 0;
    int existed = 0;
    for (auto& racer : racers) {
      const std::string line = racer->expect_line();
      // Any other line, such as an error or "<no line>", adds to neither count, so the sums below
      // catch it: one creator and eleven others make up the twelve. `hold` is closed only after
      // the last line is read.
      created += line == "created" ? 1 : 0;
      existed += line == "existed" ? 1 : 0;
    }
    ::close(hold[1]);
    EXPECT_EQ(created, 1) << "round " << round;
    EXPECT_EQ(existed, 11) << "round " << round;
  }
}

TEST(KernelObjectsAcrossProcesses, CreatesAndLastClosesNeverOverlap) {
  // While one process holds the mutex, no create anywhere may find it missing.
  const std::string held_name = "Local\\" + unique_name("churn-held");
  Helper holder({"create-mutex", held_name});
  ASSERT_EQ(holder.expect_line(), "created");
  {
    std::vector<std::unique_ptr<Helper>> churners;
    for (int i = 0; i < 4; ++i) {
      churners.push_back(std::make_unique<Helper>(std::vector<std::string>{"churn", held_name, "300"}));
    }
    // The holder's handle is open all the time, so a churner that reports even one creation saw
    // the name missing while others were opening and closing it.
    for (auto& churner : churners) EXPECT_EQ(churner->expect_line(std::chrono::seconds(60)), "created 0");
  }

  // Without a holder, a new object is made only after the last handle of the old one is gone:
  // each creator's log lines come in pairs.
  test_support::TemporaryDirectory folder;
  const std::filesystem::path log = folder.path() / "log";
  // Creates the log empty before the churners start.
  std::ofstream(log).close();
  const std::string name = "Local\\" + unique_name("churn-free");
  {
    std::vector<std::unique_ptr<Helper>> churners;
    for (int i = 0; i < 4; ++i) {
      // These churners run with no holder, so the object keeps ending and being made again; the
      // log path makes them record their creations.
      churners.push_back(std::make_unique<Helper>(std::vector<std::string>{"churn", name, "300", log.string()}));
    }
    for (auto& churner : churners) EXPECT_TRUE(churner->expect_line(std::chrono::seconds(60)).starts_with("created "));
  }
  // Read only after the block above has destroyed the churners, so no line is still being written.
  std::ifstream lines(log);
  std::string enter;
  std::string leave;
  int pairs = 0;
  while (std::getline(lines, enter)) {
    ASSERT_TRUE(std::getline(lines, leave)) << "unpaired " << enter;
    ASSERT_EQ(enter[0], 'E') << "two creators at once near pair " << pairs;
    // The text after the first letter must agree: "E12" has to be followed by "L12". "E12"
    // followed by "E13" would mean that a second creator came in before the first had left.
    ASSERT_EQ(leave, "L" + enter.substr(1)) << "two creators at once near pair " << pairs;
    ++pairs;
  }
  // An empty log would pass the loop without checking anything.
  EXPECT_GT(pairs, 0);
}

TEST(KernelObjectsAcrossProcesses, NoDescriptorPassesToAStartedProgram) {
  const std::string name = unique_name("inherit");
  // The test holds several kinds of handle at once, a mutex, an event, a global event and an
  // opened event, since each may keep descriptors open in its own way.
  CreatedObject mutex = create_mutex("Local\\" + name + "-mutex");
  CreatedObject event = create_event("Local\\" + name + "-event");
  CreatedObject global = create_global_event(name);
  auto descriptor = installation_security();
  auto opened = platform::OpenEventW(kSyncAndModify, wide("Local\\" + name + "-event"));
  ASSERT_TRUE(opened.has_value());
  // A wait in progress holds its own watch descriptor.
  std::thread waiter([&] { (void)wait_any({&event.object}, 10000); });
  // Lets the thread get into its wait, so that its watch descriptor exists when the helper is
  // started.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  Helper lister({"fds"});
  std::vector<std::string> inherited;
  for (;;) {
    const std::string line = lister.expect_line();
    // A missing line ends the loop as well as "end" does, so a helper that dies cannot keep the
    // test going for ever.
    if (line == "end" || line == "<no line>") break;
    // Other open descriptors are none of this test's business; only paths in the object folders
    // and inotify watches would come from the layer.
    if (line.find("halvorn-kernel-objects") != std::string::npos || line.find("inotify") != std::string::npos) {
      inherited.push_back(line);
    }
  }
  // Setting the event ends the waiting thread now instead of after its 10 seconds, and lets join
  // return.
  ASSERT_TRUE(platform::SetEvent(event.object).has_value());
  waiter.join();
  // front() is evaluated only if the expectation fails, and then the list has at least one entry.
  EXPECT_TRUE(inherited.empty()) << inherited.front();
}

// --- Linux: where the objects live ---

TEST(KernelObjectsOnPosix, LocalObjectsLiveInAPrivateFolderOfTheRuntimeDirectory) {
  test_support::TemporaryDirectory runtime;
  const std::filesystem::path folder = runtime.path() / "halvorn-kernel-objects";
  std::vector<std::string> environment = environment_without({"XDG_RUNTIME_DIR"});
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
  const std::string stem = unique_name("private");
  {
    // The helper's life is limited to this block. Its destruction ends the process and closes the
    // handle, so the file check after the block sees the state without a holder.
    Helper holder({"create-mutex", "Local\\" + stem},
                  Helper::Options{.stdin_fd = -1, .fd3 = -1, .environment = environment});
    ASSERT_EQ(holder.expect_line(), "created");
    // The folder's mode is checked as well as the file's: 0700 keeps others from even looking up
    // the names inside.
    EXPECT_EQ(mode_of(folder), 0700U);
    EXPECT_EQ(mode_of(folder / own_file(folder, stem, 'm')), 0600U);
  }
  // The last handle took the file away.
  EXPECT_TRUE(files_of(folder, stem).empty());
}

// Without the variable, or with one that names no absolute path, the user's helpers still meet
// in one folder of the user's own.
TEST(KernelObjectsOnPosix, WithoutARuntimeDirectoryLocalObjectsAreStillFound) {
  // One stem serves both rounds. The helpers of a round end with the loop body, so the next round
  // has to report "created" again.
  const std::string stem = unique_name("fallback");
  for (const char* runtime : {"", "relative/path"}) {
    std::vector<std::string> environment = environment_without({"XDG_RUNTIME_DIR"});
    // The empty text stands for a variable that is not set at all, not for one set to nothing.
    if (*runtime != '\0') environment.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    const Helper::Options options{.stdin_fd = -1, .fd3 = -1, .environment = environment};
    Helper holder({"create-mutex", "Local\\" + stem}, options);
    ASSERT_EQ(holder.expect_line(), "created") << runtime;
    Helper second({"create-mutex", "Local\\" + stem}, options);
    EXPECT_EQ(second.expect_line(), "existed") << runtime;
  }
}

// A failed system call keeps its errno beside the Windows code it maps to; a rule of the layer
// itself has none.
TEST(KernelObjectsOnPosix, AFailureKeepsItsErrnoBesideTheWindowsCode) {
  struct Case {
    const char* label;
    const char* runtime_below;  // XDG_RUNTIME_DIR, below a new empty folder
    // Prepares the object folder for the case, or leaves it missing. A plain function pointer is
    // enough, since the lambdas capture nothing.
    void (*make)(const std::filesystem::path& folder);
    bool with_stem;
    WinError code;
    // The expected errno, or 0 where the layer refuses by its own rule and no system call failed.
    int cause;
  };
  // The first two cases fail in a system call and carry its errno; the last two are refused by a
  // rule and carry 0. The chmod after mkdir is needed because the process's umask takes bits away
  // from the mode given to mkdir.
  const Case cases[] = {
      {"a missing runtime directory", "missing", [](const std::filesystem::path&) {}, true,
       platform::kErrorPathNotFound, ENOENT},
      {"a file in the folder's place", "", [](const std::filesystem::path& f) { std::ofstream(f).put('x'); }, true,
       platform::kErrorAccessDenied, ENOTDIR},
      {"a folder open to all", "",
       [](const std::filesystem::path& f) {
         ::mkdir(f.c_str(), 0777);
         ::chmod(f.c_str(), 0777);
       },
       true, platform::kErrorAccessDenied, 0},
      {"a name without a stem", "", [](const std::filesystem::path&) {}, false, platform::kErrorInvalidName, 0},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because setenv may invalidate the pointer from getenv. This test calls
  // the layer in its own process, not through a helper, so it has to change its own environment
  // and put it back.
  const std::optional<std::string> previous = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    test_support::TemporaryDirectory temporary;
    const std::filesystem::path runtime = temporary.path() / c.runtime_below;
    c.make(runtime / "halvorn-kernel-objects");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Without a stem the whole name is "Local\", a namespace with nothing in it.
    const std::string name = "Local\\" + (c.with_stem ? unique_name("cause") : std::string());
    const auto created = platform::CreateMutexW(wide(name), true);
    ASSERT_FALSE(created.has_value()) << c.label;
    EXPECT_EQ(created.error().code, c.code) << c.label;
    EXPECT_EQ(created.error().cause_errno, c.cause) << c.label << ": " << std::strerror(created.error().cause_errno);
  }
  if (previous) {
    ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(KernelObjectsOnPosix, ALocalFolderThatOthersCouldUseIsRefused) {
  struct Setup {
    const char* label;
    // Set for a case that gives the folder to another user, which only root can do; the loop
    // passes over it otherwise.
    bool root_only;
    void (*make)(const std::filesystem::path& folder);
  };
  // Each case departs from a private folder in one way: wider modes, a link, or another owner. The
  // modes are set again with chmod so that the umask cannot narrow them and make the folder
  // acceptable.
  const std::vector<Setup> setups = {
      {"open to the group", false,
       [](const std::filesystem::path& f) {
         ::mkdir(f.c_str(), 0750);
         ::chmod(f.c_str(), 0750);
       }},
      {"open to all", false,
       [](const std::filesystem::path& f) {
         ::mkdir(f.c_str(), 0777);
         ::chmod(f.c_str(), 0777);
       }},
      {"a link", false,
       [](const std::filesystem::path& f) {
         // The target is a proper folder of mode 0700, so the link itself is the only ground for
         // refusing it. A check that followed links would accept it.
         std::filesystem::create_directory(f.string() + "-target");
         ::chmod((f.string() + "-target").c_str(), 0700);
         std::filesystem::create_directory_symlink(f.string() + "-target", f);
       }},
      {"another user's", true,
       [](const std::filesystem::path& f) {
         ::mkdir(f.c_str(), 0700);
         // The result is kept in a variable because some C libraries warn when chown's result is
         // ignored.
         [[maybe_unused]] const int changed = ::chown(f.c_str(), 65534, 65534);
       }},
  };
  for (const Setup& setup : setups) {
    if (setup.root_only && ::geteuid() != 0) continue;
    test_support::TemporaryDirectory runtime;
    setup.make(runtime.path() / "halvorn-kernel-objects");
    std::vector<std::string> environment = environment_without({"XDG_RUNTIME_DIR"});
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
    Helper holder({"create-mutex", "Local\\" + unique_name("refused")},
                  Helper::Options{.stdin_fd = -1, .fd3 = -1, .environment = environment});
    // Code 5 is access-denied. The helper must refuse the folder rather than repair it or use
    // another one.
    EXPECT_EQ(holder.expect_line(), "error 5") << setup.label;
  }
}

// A global event is a FIFO of each holder's own in the shared folder, which others may at most
// write to (signal), never read; a global mutex stays in a folder of the user's own.
TEST(KernelObjectsOnPosix, GlobalEventsAreFifosOfTheirHoldersInAStickyFolder) {
  const std::string name = unique_name("global-files");
  CreatedObject shared = create_global_event(name + "-shared");
  CreatedObject private_event = create_event("Global\\" + name + "-private");
  CreatedObject private_mutex = create_mutex("Global\\" + name + "-mutex");
  // The leading 1 is the sticky bit: everybody may add files to the folder, but only a file's
  // owner, the folder's owner or root may remove or rename one.
  EXPECT_EQ(mode_of(kSharedFolder), 01777U);
  // The two events differ in how they were made: the shared one with the installation's
  // descriptor, the private one without any. Only the first gives others write permission, and
  // neither lets others read.
  for (const auto& [stem, mode] : {std::pair{name + "-shared", 0622U}, std::pair{name + "-private", 0600U}}) {
    const std::string path = kSharedFolder + "/" + own_file(kSharedFolder, stem, 'e');
    struct stat status{};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << path;
    EXPECT_EQ(status.st_mode & 07777, mode) << path;
  }
  // The mutex is held at this moment, so the empty result shows that its file lives elsewhere, not
  // that it is already gone.
  EXPECT_EQ(files_of(kSharedFolder, name + "-mutex").size(), 0U);
  // Each handle made a FIFO of its own, and its name goes with the handle.
  std::optional<CreatedObject> second = create_global_event(name + "-shared");
  // The second handle is in the same process as the first and still adds a file. own_file had to
  // be called before this point, as it finds no single file once there are two.
  EXPECT_EQ(files_of(kSharedFolder, name + "-shared").size(), 2U);
  second.reset();
  EXPECT_EQ(files_of(kSharedFolder, name + "-shared").size(), 1U);
}

class KernelObjectsForOtherUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the tests below can count on
    // being root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
  // Puts the change of user in front of the command: {"signal", name} becomes {"as-user", "65534",
  // "signal", name}.
  static std::vector<std::string> as_other(std::vector<std::string> command) {
    command.insert(command.begin(), {"as-user", "65534"});
    return command;
  }
  // The runtime directory in this environment belongs to the user who runs the tests, so it is
  // taken out for a helper that acts as someone else.
  static Helper::Options other_environment() {
    return Helper::Options{.stdin_fd = -1, .fd3 = -1, .environment = environment_without({"XDG_RUNTIME_DIR"})};
  }
};

TEST_F(KernelObjectsForOtherUsers, MayOpenAndSignalTheInstallationEventButNotRemoveIt) {
  const std::string name = unique_name("other-user");
  CreatedObject shared = create_global_event(name);
  CreatedObject private_event = create_event("Global\\" + name + "-private");

  {
    // The other user's helper finds ours, and makes a FIFO of its own, gone with it.
    Helper joined(as_other({"create-global-event", "Global\\" + name}), other_environment());
    // The block ends this helper before the files are looked at below, so its own FIFO is no
    // longer among them.
    EXPECT_EQ(joined.expect_line(), "existed");
  }
  // An event that another user may not signal is none to that user.
  Helper refused(as_other({"signal", "Global\\" + name + "-private"}), other_environment());
  // The answer is file-not-found and not access-denied, the same as for an event that does not
  // exist.
  EXPECT_EQ(refused.expect_line(), "error 2");
  EXPECT_FALSE(is_signalled(private_event.object));

  // The dot after the name limits the helper to the shared event's files; the private event's name
  // goes on with "-private" and does not match.
  Helper tamper(as_other({"foreign-ops", kSharedFolder, name + "."}), other_environment());
  EXPECT_EQ(tamper.expect_line(), own_file(kSharedFolder, name, 'e') + " unlink 1 rename 1 chmod 1");
  // An "end" straight after one line shows that a single file matched, ours.
  EXPECT_EQ(tamper.expect_line(), "end");

  Helper signaller(as_other({"signal", "Global\\" + name}), other_environment());
  EXPECT_EQ(signaller.expect_line(), "signalled");
  // The signal comes last, after the attempts to remove, rename and change the file, so it also
  // shows that the event still works.
  EXPECT_EQ(wait_any({&shared.object}, 5000), platform::kWaitObject0);
}

// Another user's handle neither keeps our FIFO nor is ever joined: each holder waits on its own,
// and a signal reaches every holder that lives.
TEST_F(KernelObjectsForOtherUsers, AnotherUsersHandleNeitherKeepsNorSharesOurEvent) {
  const std::string name = "Global\\" + unique_name("non-owner");
  // Cuts off the seven characters of "Global\", because create_global_event adds the prefix again
  // and the file names start with the bare stem.
  const std::string stem = name.substr(7);
  std::optional<CreatedObject> ours = create_global_event(stem);
  auto other =
      std::make_unique<Helper>(as_other({"open-event", std::to_string(kSyncAndModify), name}), other_environment());
  ASSERT_EQ(other->expect_line(), "opened");
  // Only our handle is closed; the other user's helper still has its own open. The checks below
  // show that this neither keeps our file nor lets us open the event.
  ours.reset();
  EXPECT_EQ(files_of(kSharedFolder, stem).size(), 0U);
  auto reopened = platform::OpenEventW(kSyncAndModify, wide(name));
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(reopened.error().code, platform::kErrorFileNotFound);
  other.reset();
  Helper theirs(as_other({"create-global-event", name}), other_environment());
  EXPECT_EQ(theirs.expect_line(), "created");
  // Now the other user is the creator. Our call reports that the event exists, yet still makes a
  // FIFO of our own, hence two files below.
  CreatedObject found = create_global_event(stem);
  EXPECT_TRUE(found.already_existed);
  EXPECT_EQ(files_of(kSharedFolder, stem).size(), 2U);
  Helper signaller(as_other({"signal", name}), other_environment());
  EXPECT_EQ(signaller.expect_line(), "signalled");
  // The one signal, sent by the other user, has to reach our FIFO and not just the one of that
  // user's own holder.
  EXPECT_EQ(wait_any({&found.object}, 5000), platform::kWaitObject0);
}

// Where no runtime folder exists, no folder or file that another user made first keeps a user's
// helpers from their local objects: not the folder in /tmp that older versions used, not a
// folder in the shared folder under the name the user's own would have; nor that folder going
// away once the user's helpers have one of their own.
TEST_F(KernelObjectsForOtherUsers, WithoutARuntimeDirectoryNoOtherUserCanTakeTheLocalFolderFirst) {
  // Three users take part: root runs the test, 65534 owns the folders in the way, and this one is
  // the user whose helpers must still work.
  const std::string target = "65533";
  const std::string squatter_owned[] = {"/tmp/halvorn-kernel-objects-" + target,
                                        kSharedFolder + "/local-" + target + "-0"};
  for (const std::string& folder : squatter_owned) {
    // The order is make, give away, then set the mode, so each folder ends as a private one of
    // 65534 that the target user cannot enter.
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0) << folder;
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0) << folder;
  }
  const std::string name = "Local\\" + unique_name("squatted");
  // The fixture's as_other is fixed to user 65534, the owner of the folders in the way, so
  // commands for the target user are put together here.
  const auto as_target = [&](const std::string& command) {
    return std::vector<std::string>{"as-user", target, command, name};
  };
  Helper holder(as_target("create-mutex"), other_environment());
  EXPECT_EQ(holder.expect_line(), "created");
  for (const std::string& folder : squatter_owned) {
    std::error_code error;
    // An empty folder shows that the helper put nothing into it. If the folder cannot be read the
    // call returns false, so that fails the check too.
    EXPECT_TRUE(std::filesystem::is_empty(folder, error)) << folder;
    // The folders are removed while the first helper still holds its mutex. The second helper
    // therefore looks for its folder under changed conditions and must still reach the same one.
    std::filesystem::remove(folder, error);
  }
  Helper second(as_target("create-mutex"), other_environment());
  EXPECT_EQ(second.expect_line(), "existed");
  Helper event(as_target("create-event"), other_environment());
  EXPECT_EQ(event.expect_line(), "error 6");  // the name is the mutex's, in the same folder
  std::error_code error;
  // Clears away the folder that the target user's helpers used. The error code keeps a failed
  // removal from throwing out of the test.
  std::filesystem::remove_all(kSharedFolder + "/local-" + target + "-1", error);
}

#endif  // !_WIN32

}  // namespace
