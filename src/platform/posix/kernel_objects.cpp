// Named mutexes and manual-reset events on POSIX, with the results of the Windows calls.
//
// A local object, or a global mutex (which is the user's own), is a file in a namespace folder
// of the user's own (see object_namespace.h); each handle is an open file description holding a
// shared flock on it, so the object lives exactly while a handle is open, and the kernel closes a
// dead process's handles. An event's state is the file's first byte (1: signalled), written when
// the event is made so that signalling overwrites it and never needs new space. Waiters watch the
// files with inotify, which the kernel wakes on every write, in every process at once.
//
// A global event, which other users may signal, is one FIFO per holder in the folder that all
// users share (see signal_fifos.h): a helper waits on its own FIFO only, and signalling writes
// into every live FIFO of the name. Every descriptor is close-on-exec.
#include "platform/kernel_objects.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/object_namespace.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/security_descriptor_text.h"
#include "platform/posix/signal_fifos.h"
#include "platform/posix/unique_fd.h"

namespace platform {

struct KernelObject::Impl {
  posix::ObjectKind kind;
  bool may_wait;
  bool may_signal;
  UniqueFd file;    // holds the shared flock that keeps the object alive
  UniqueFd folder;  // a description of its own, for the guard of the last close
  std::string file_name;
  // A global event: the name's stem, and the FIFO this handle made, if it made one.
  bool fifo_event = false;
  std::string stem;
  std::optional<posix::OwnFifo> own_fifo;

  Impl(posix::ObjectKind object_kind, bool wait, bool signal, UniqueFd object_file, UniqueFd object_folder,
       std::string name)
      : kind(object_kind),
        may_wait(wait),
        may_signal(signal),
        file(std::move(object_file)),
        folder(std::move(object_folder)),
        file_name(std::move(name)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The last handle removes the file, so that a folder does not fill with names used once. It
  // never waits: when the folder is busy, or the file is another user's, the file stays behind
  // and reads as absent. The file is closed while the guard is still held, so that nobody finds
  // it locked by a handle that is about to go.
  ~Impl() {
    if (fifo_event) {
      // The name goes first, so that no signaller finds a FIFO that is about to lose its reader.
      if (own_fifo) posix::remove_own_fifo_name(folder, *own_fifo);
      return;
    }
    const int saved = errno;
    if (auto guard = posix::FolderGuard::try_take(folder)) {
      // Turning the shared lock into an exclusive one succeeds only for the last holder.
      if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
        struct stat mine{};
        struct stat entry{};
        if (::fstat(file.get(), &mine) == 0 &&
            ::fstatat(folder.get(), file_name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == entry.st_dev && mine.st_ino == entry.st_ino) {
          ::unlinkat(folder.get(), file_name.c_str(), 0);
        }
      }
      file.reset();
    }
    file.reset();
    errno = saved;
  }
};

struct SecurityDescriptor::Impl {
  posix::SharedAccess shared;
};

KernelObject::KernelObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KernelObject::KernelObject(KernelObject&&) noexcept = default;
KernelObject& KernelObject::operator=(KernelObject&&) noexcept = default;
KernelObject::~KernelObject() = default;

SecurityDescriptor::SecurityDescriptor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor::~SecurityDescriptor() = default;

namespace {

constexpr std::uint32_t kMaximumWaitObjects = 64;
constexpr unsigned char kSignalled = 1;
constexpr unsigned char kNotSignalled = 0;

std::unexpected<KernelObjectError> last_error() { return std::unexpected(posix::error_from_errno(errno)); }

int open_mode(bool may_wait, bool may_signal) {
  if (may_wait && may_signal) return O_RDWR;
  return may_signal ? O_WRONLY : O_RDONLY;
}

// A new description of the folder for a handle, apart from the one the guard is taken on.
std::expected<UniqueFd, KernelObjectError> reopen_folder(const UniqueFd& folder) {
  UniqueFd copy(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy) return last_error();
  return copy;
}

// Opens a handle to a live object file found under the guard.
std::expected<KernelObject, KernelObjectError> open_live(const UniqueFd& folder, const posix::LiveObjectFile& live,
                                                         bool may_wait, bool may_signal) {
  UniqueFd file(::openat(folder.get(), live.file_name.c_str(),
                         open_mode(may_wait, may_signal) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    // The object went away since the look-up: the object, not a path, is missing.
    if (errno == ENOENT) return std::unexpected(KernelObjectError(kErrorFileNotFound, ENOENT));
    return last_error();
  }
  struct stat status{};
  if (::fstat(file.get(), &status) != 0) return last_error();
  if (status.st_dev != live.device || status.st_ino != live.inode) return std::unexpected(kErrorFileNotFound);
  // Only a foreign exclusive lock can stand in the way; nobody may then join the object.
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) {
    return std::unexpected(KernelObjectError(kErrorAccessDenied, errno));
  }
  auto handle_folder = reopen_folder(folder);
  if (!handle_folder) return std::unexpected(handle_folder.error());
  return KernelObject(std::make_unique<KernelObject::Impl>(live.kind, may_wait, may_signal, std::move(file),
                                                           std::move(*handle_folder), live.file_name));
}

// Creates the user's own file for a new object. Runs under the guard, after a look-up that found
// no live object and removed the user's leftovers.
std::expected<KernelObject, KernelObjectError> create_file(const UniqueFd& folder, std::string_view stem,
                                                           posix::ObjectKind kind, bool may_wait, bool may_signal,
                                                           mode_t mode, bool signalled) {
  // A name is drawn anew where it is taken: a file that someone made under it is no object and
  // keeps nobody from making one.
  std::string name;
  UniqueFd file;
  for (int attempt = 0; attempt < posix::kRandomTagTries && !file; ++attempt) {
    name = posix::own_object_file_name(stem, kind);
    file = UniqueFd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return last_error();
  // Whatever goes wrong from here leaves no half-made object behind.
  const auto fail = [&](KernelObjectError error) {
    ::unlinkat(folder.get(), name.c_str(), 0);
    return std::unexpected(error);
  };
  if (::fchmod(file.get(), mode) != 0) return fail(posix::error_from_errno(errno));
  // The state byte is there from the start: a signal only overwrites it, on a full disk too.
  if (::pwrite(file.get(), signalled ? &kSignalled : &kNotSignalled, 1, 0) != 1) {
    return fail(posix::error_from_errno(errno));
  }
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) return fail(posix::error_from_errno(errno));
  if (!(may_wait && may_signal)) {
    // The handle gets only the access asked for; the read-write description made the file.
    UniqueFd narrow(::openat(folder.get(), name.c_str(), open_mode(may_wait, may_signal) | O_NOFOLLOW | O_CLOEXEC));
    if (!narrow || ::flock(narrow.get(), LOCK_SH | LOCK_NB) != 0) return fail(posix::error_from_errno(errno));
    file = std::move(narrow);
  }
  auto handle_folder = reopen_folder(folder);
  if (!handle_folder) return fail(handle_folder.error());
  return KernelObject(std::make_unique<KernelObject::Impl>(kind, may_wait, may_signal, std::move(file),
                                                           std::move(*handle_folder), name));
}

struct CreateRequest {
  posix::ObjectKind kind;
  bool may_wait;
  bool may_signal;
  mode_t mode;
  bool signalled;
};

// A name's namespace folder, held under the folder guard, and its live object if it has one.
// Members are released in reverse: the guard before the folder closes.
struct GuardedLookup {
  posix::ObjectFileName name;
  UniqueFd folder;
  posix::FolderGuard guard;
  std::optional<posix::LiveObjectFile> live;
};

std::expected<GuardedLookup, KernelObjectError> look_up_under_guard(const std::u16string& name) {
  auto mapped = posix::map_object_name(name);
  if (!mapped) return std::unexpected(mapped.error());
  auto folder = posix::open_namespace_folder(mapped->global);
  if (!folder) return std::unexpected(folder.error());
  auto guard = posix::FolderGuard::take(*folder);
  if (!guard) return std::unexpected(guard.error());
  auto live = posix::find_live_object(*folder, mapped->stem);
  if (!live) return std::unexpected(live.error());
  return GuardedLookup{std::move(*mapped), std::move(*folder), std::move(*guard), std::move(*live)};
}

// A handle to the global event of `stem`, with the FIFO it made if it made one.
KernelObject fifo_event_handle(UniqueFd folder, std::string stem, bool may_wait, bool may_signal,
                               std::optional<posix::OwnFifo> own) {
  auto impl = std::make_unique<KernelObject::Impl>(posix::ObjectKind::Event, may_wait, may_signal, UniqueFd(),
                                                   std::move(folder), std::string());
  impl->fifo_event = true;
  impl->stem = std::move(stem);
  impl->own_fifo = std::move(own);
  return KernelObject(std::move(impl));
}

// A global event: a FIFO of this handle's own in the shared folder.
std::expected<CreatedObject, KernelObjectError> create_global_event(const posix::ObjectFileName& name,
                                                                    const CreateRequest& request) {
  auto folder = posix::open_signal_folder();
  if (!folder) return std::unexpected(folder.error());
  auto own = posix::create_own_fifo(*folder, name.stem, request.mode, request.signalled);
  if (!own) return std::unexpected(own.error());
  const bool others_live = own->others_live;
  return CreatedObject{
      fifo_event_handle(std::move(*folder), name.stem, request.may_wait, request.may_signal, std::move(*own)),
      others_live};
}

std::expected<CreatedObject, KernelObjectError> create_object(const std::u16string& name,
                                                              const CreateRequest& request) {
  if (request.kind == posix::ObjectKind::Event) {
    auto mapped = posix::map_object_name(name);
    if (!mapped) return std::unexpected(mapped.error());
    if (mapped->global) return create_global_event(*mapped, request);
  }
  auto lookup = look_up_under_guard(name);
  if (!lookup) return std::unexpected(lookup.error());
  if (lookup->live) {
    if (lookup->live->kind != request.kind) return std::unexpected(kErrorInvalidHandle);
    auto opened = open_live(lookup->folder, *lookup->live, request.may_wait, request.may_signal);
    if (!opened) return std::unexpected(opened.error());
    return CreatedObject{std::move(*opened), true};
  }
  auto created = create_file(lookup->folder, lookup->name.stem, request.kind, request.may_wait, request.may_signal,
                             request.mode, request.signalled);
  if (!created) return std::unexpected(created.error());
  return CreatedObject{std::move(*created), false};
}

// Permission bits for group and others from what the descriptor lets other accounts do.
mode_t shared_mode(const posix::SharedAccess& shared) {
  mode_t mode = 0600;
  if (shared.may_wait) mode |= 0044;
  if (shared.may_signal) mode |= 0022;
  return mode;
}

enum class EventState { Signalled, NotSignalled, Failed };

EventState read_state(int fd) {
  unsigned char state = 0;
  const ssize_t count = posix::retry_on_eintr([&] { return ::pread(fd, &state, 1, 0); });
  if (count < 0) return EventState::Failed;
  return count == 1 && state == kSignalled ? EventState::Signalled : EventState::NotSignalled;
}

std::int64_t monotonic_milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::expected<CreatedObject, KernelObjectError> CreateMutexW(const std::u16string& name, bool /*initial_owner*/) {
  // Ownership is not modelled: nothing waits on a mutex, only its existence counts.
  return create_object(name, CreateRequest{posix::ObjectKind::Mutex, true, true, 0600, false});
}

std::expected<CreatedObject, KernelObjectError> CreateEventW(const std::u16string& name, bool manual_reset,
                                                             bool initial_state) {
  if (!manual_reset) return std::unexpected(kErrorInvalidParameter);  // only manual-reset events exist here
  return create_object(name, CreateRequest{posix::ObjectKind::Event, true, true, 0600, initial_state});
}

std::expected<SecurityDescriptor, KernelObjectError> ConvertStringSecurityDescriptorToSecurityDescriptorW(
    const std::u16string& text, std::uint32_t revision) {
  if (revision != kSddlRevision1) return std::unexpected(kErrorUnknownRevision);
  auto shared = posix::parse_security_descriptor_text(text);
  if (!shared) return std::unexpected(shared.error());
  return SecurityDescriptor(std::make_unique<SecurityDescriptor::Impl>(SecurityDescriptor::Impl{*shared}));
}

std::expected<CreatedObject, KernelObjectError> CreateEventExW(const SecurityDescriptor& descriptor,
                                                               const std::u16string& name, std::uint32_t flags,
                                                               std::uint32_t desired_access) {
  if ((flags & ~(kCreateEventManualReset | kCreateEventInitialSet)) != 0 || (flags & kCreateEventManualReset) == 0) {
    return std::unexpected(kErrorInvalidParameter);
  }
  return create_object(name,
                       CreateRequest{posix::ObjectKind::Event, posix::rights_allow_wait(desired_access),
                                     posix::rights_allow_signal(desired_access), shared_mode(descriptor.impl().shared),
                                     (flags & kCreateEventInitialSet) != 0});
}

std::expected<KernelObject, KernelObjectError> OpenEventW(std::uint32_t desired_access, const std::u16string& name) {
  auto mapped = posix::map_object_name(name);
  if (!mapped) return std::unexpected(mapped.error());
  if (mapped->global) {
    // Another holder's FIFO is never read or waited on: such a handle may only signal.
    auto folder = posix::open_signal_folder();
    if (!folder) return std::unexpected(folder.error());
    if (!posix::some_fifo_lives(*folder, mapped->stem)) return std::unexpected(kErrorFileNotFound);
    return fifo_event_handle(std::move(*folder), std::move(mapped->stem), false,
                             posix::rights_allow_signal(desired_access), std::nullopt);
  }
  auto lookup = look_up_under_guard(name);
  if (!lookup) return std::unexpected(lookup.error());
  if (!lookup->live) return std::unexpected(kErrorFileNotFound);
  if (lookup->live->kind != posix::ObjectKind::Event) return std::unexpected(kErrorInvalidHandle);
  return open_live(lookup->folder, *lookup->live, posix::rights_allow_wait(desired_access),
                   posix::rights_allow_signal(desired_access));
}

std::expected<void, KernelObjectError> SetEvent(const KernelObject& event) {
  const KernelObject::Impl& impl = event.impl();
  if (impl.kind != posix::ObjectKind::Event) return std::unexpected(kErrorInvalidHandle);
  if (!impl.may_signal) return std::unexpected(kErrorAccessDenied);
  if (impl.fifo_event) return posix::signal_every_fifo(impl.folder, impl.stem);
  // Every write, also of a state that is already set, wakes the watchers.
  const ssize_t count = posix::retry_on_eintr([&] { return ::pwrite(impl.file.get(), &kSignalled, 1, 0); });
  if (count == 1) return {};
  return count < 0 ? last_error() : std::unexpected(KernelObjectError(kErrorNotEnoughMemory));
}

std::uint32_t WaitForMultipleObjects(std::span<const KernelObject* const> objects, bool wait_all,
                                     std::uint32_t milliseconds) {
  if (objects.empty() || objects.size() > kMaximumWaitObjects || wait_all) return kWaitFailed;
  for (const KernelObject* object : objects) {
    if (object == nullptr) return kWaitFailed;
    const KernelObject::Impl& impl = object->impl();
    if (impl.kind != posix::ObjectKind::Event || !impl.may_wait) return kWaitFailed;
    if (impl.fifo_event && !impl.own_fifo) return kWaitFailed;
  }
  // Poll entry 0 is the inotify watcher of the file events; then one entry per FIFO, which a
  // signal makes readable.
  const UniqueFd watcher(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watcher) return kWaitFailed;
  std::vector<pollfd> ready{{.fd = watcher.get(), .events = POLLIN, .revents = 0}};
  // The watches are set before the states are read, so that no signal falls between the two.
  // /proc/self/fd names the very files the handles hold, whatever became of their paths.
  for (const KernelObject* object : objects) {
    const KernelObject::Impl& impl = object->impl();
    if (impl.fifo_event) {
      ready.push_back({.fd = impl.own_fifo->fifo.get(), .events = POLLIN, .revents = 0});
      continue;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(impl.file.get());
    if (::inotify_add_watch(watcher.get(), path.c_str(), IN_MODIFY) < 0) return kWaitFailed;
  }
  const std::int64_t deadline = milliseconds == kInfinite ? 0 : monotonic_milliseconds() + milliseconds;
  // The poll timeout: -1 for no limit, else what is left, taken anew so that an interrupted poll
  // does not start the full time again.
  const auto timeout_left = [&] {
    if (milliseconds == kInfinite) return -1;
    const std::int64_t left = deadline - monotonic_milliseconds();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
  };
  for (;;) {
    for (std::size_t index = 0; index < objects.size(); ++index) {
      const KernelObject::Impl& impl = objects[index]->impl();
      EventState state = EventState::Failed;
      if (impl.fifo_event) {
        const auto signalled = posix::fifo_signalled(impl.own_fifo->fifo);
        if (signalled) state = *signalled ? EventState::Signalled : EventState::NotSignalled;
      } else {
        state = read_state(impl.file.get());
      }
      switch (state) {
        case EventState::Signalled: return kWaitObject0 + static_cast<std::uint32_t>(index);
        case EventState::Failed: return kWaitFailed;
        case EventState::NotSignalled: break;
      }
    }
    if (timeout_left() == 0) return kWaitTimeout;
    const int polled =
        posix::retry_on_eintr([&] { return ::poll(ready.data(), static_cast<nfds_t>(ready.size()), timeout_left()); });
    if (polled < 0) return kWaitFailed;
    if (polled == 0) continue;
    // The watcher's events say nothing that the states do not; they are only drained. A FIFO's
    // bytes stay: the event is manual-reset.
    std::array<char, 4096> buffer{};
    while (::read(watcher.get(), buffer.data(), buffer.size()) > 0) {
    }
  }
}

}  // namespace platform
