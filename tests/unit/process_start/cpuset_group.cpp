// Making, changing and removing a test's cpuset control group.
#include "cpuset_group.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace test_support {
namespace {

// Writes `value` to a control file in one write; false when the kernel refuses it.
bool write_control(const std::filesystem::path& file, const std::string& value) {
  std::ofstream stream(file);
  stream << value << std::flush;
  return stream.good();
}

std::string read_control(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::string value;
  std::getline(stream, value);
  return value;
}

bool has_word(const std::string& words, const std::string& word) {
  std::size_t at = 0;
  while ((at = words.find(word, at)) != std::string::npos) {
    const bool starts = at == 0 || words[at - 1] == ' ';
    const bool ends = at + word.size() == words.size() || words[at + word.size()] == ' ';
    if (starts && ends) return true;
    at += word.size();
  }
  return false;
}

// The folder below which a cpuset group can be made. A v1 group needs its memory nodes set; a v2
// group takes its parent's.
struct Hierarchy {
  std::filesystem::path root;
  bool version_one;
};

std::optional<Hierarchy> find_hierarchy(std::string& why) {
  const std::filesystem::path unified("/sys/fs/cgroup");
  std::error_code error;
  if (has_word(read_control(unified / "cgroup.controllers"), "cpuset")) {
    // The controller must be on for the root's children; this is the root, which may hold
    // processes itself, so turning it on there disturbs no one.
    if (!has_word(read_control(unified / "cgroup.subtree_control"), "cpuset") &&
        !write_control(unified / "cgroup.subtree_control", "+cpuset")) {
      why = "cgroup v2 has a cpuset controller that cannot be enabled for its children";
      return std::nullopt;
    }
    return Hierarchy{unified, false};
  }
  const std::filesystem::path version_one = unified / "cpuset";
  if (std::filesystem::exists(version_one / "cpuset.cpus", error)) return Hierarchy{version_one, true};
  why = "no cpuset controller in /sys/fs/cgroup (cgroup v2) or /sys/fs/cgroup/cpuset (v1)";
  return std::nullopt;
}

}  // namespace

std::optional<CpusetGroup> CpusetGroup::create(const std::string& processors, std::string& why) {
  if (::geteuid() != 0) {
    why = "making a cpuset group needs root";
    return std::nullopt;
  }
  const auto hierarchy = find_hierarchy(why);
  if (!hierarchy) return std::nullopt;
  const std::filesystem::path directory =
      hierarchy->root / ("wendrel-test-" + std::to_string(::getpid()) + "-" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::error_code error;
  if (!std::filesystem::create_directory(directory, error)) {
    why = "cannot make " + directory.native() + ": " + error.message();
    return std::nullopt;
  }
  CpusetGroup group(directory);
  // A v1 group starts with no processors and no memory nodes; it takes its parent's nodes.
  if (hierarchy->version_one &&
      !write_control(directory / "cpuset.mems", read_control(hierarchy->root / "cpuset.effective_mems"))) {
    why = "cannot set the memory nodes of " + directory.native();
    return std::nullopt;
  }
  if (!group.set_processors(processors)) {
    why = "cannot limit " + directory.native() + " to processors " + processors;
    return std::nullopt;
  }
  return group;
}

CpusetGroup::CpusetGroup(CpusetGroup&& other) noexcept : directory_(std::move(other.directory_)) {
  other.directory_.clear();
}

CpusetGroup::~CpusetGroup() {
  if (directory_.empty()) return;
  // Processes that have ended may take a moment to leave the group.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::rmdir(directory_.c_str()) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool CpusetGroup::add(pid_t process) const {
  return write_control(directory_ / "cgroup.procs", std::to_string(process));
}

bool CpusetGroup::set_processors(const std::string& processors) const {
  return write_control(directory_ / "cpuset.cpus", processors);
}

}  // namespace test_support
