// A cpuset control group of its own for a test, on cgroup v2 or on the v1 cpuset hierarchy.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

class CpusetGroup {
 public:
  // A new group below the first cpuset hierarchy that can hold one, limited to `processors`
  // (a list such as "0,3"); nullopt with `why` set when none can be made here (not root, no
  // cpuset controller, a read-only /sys/fs/cgroup).
  [[nodiscard]] static std::optional<CpusetGroup> create(const std::string& processors, std::string& why);

  CpusetGroup(CpusetGroup&& other) noexcept;
  CpusetGroup& operator=(CpusetGroup&&) = delete;
  CpusetGroup(const CpusetGroup&) = delete;
  CpusetGroup& operator=(const CpusetGroup&) = delete;
  // Removes the group, waiting a bounded time for its last processes to leave.
  ~CpusetGroup();

  // Moves a whole process into the group.
  [[nodiscard]] bool add(pid_t process) const;
  // Sets the processors of the group anew.
  [[nodiscard]] bool set_processors(const std::string& processors) const;

 private:
  explicit CpusetGroup(std::filesystem::path directory) : directory_(std::move(directory)) {}
  std::filesystem::path directory_;
};

}  // namespace test_support
