// The handle table of the POSIX WinHTTP.
#include "platform/posix/winhttp_handles.h"

namespace platform::winhttp::posix {

HINTERNET HandleTable::add(HandleObject object) {
  const std::lock_guard lock(mutex_);
  next_ += 8;
  objects_.emplace(next_, std::move(object));
  return reinterpret_cast<HINTERNET>(next_);
}

std::optional<HandleObject> HandleTable::find(HINTERNET handle) const {
  const std::lock_guard lock(mutex_);
  const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == objects_.end()) return std::nullopt;
  return found->second;
}

bool HandleTable::remove(HINTERNET handle) {
  HandleObject removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == objects_.end()) return false;
    removed = std::move(found->second);
    objects_.erase(found);
  }
  // The object (and its connection) goes outside the lock, once no call holds it any more.
  return true;
}

}  // namespace platform::winhttp::posix
