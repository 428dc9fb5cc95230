// Unique temporary folders, made by exclusive create and removed in full.
#include "support/temporary_directory.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Twelve letters and digits: with retries on a taken name, enough that runs never share one.
std::string random_part() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
    return std::mt19937_64(seed);
  }();
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string part(12, '\0');
  for (char& c : part) c = kAlphabet[pick(generator)];
  return part;
}

// Gives the owner back what a test took away, where a missing permission would stop the removal:
// search and change on folders (before the walk enters them), and on Windows, where a read-only
// file cannot be deleted, writing on files. Links are left alone: a change would reach their target.
void restore_permissions(const fs::path& root) {
  std::error_code ignored;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  std::error_code error;
  for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->is_symlink(ignored)) continue;
    const bool folder = entry->is_directory(ignored);
    fs::permissions(entry->path(), folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ignored);
  }
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(std::string_view label, const fs::path& base) {
  const fs::path parent = base.empty() ? fs::temp_directory_path() : base;
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fs::path candidate = parent / (std::string(label) + "-" + random_part());
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      // Nothing is inside yet, so narrowing it after the create exposes nothing.
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
      path_ = std::move(candidate);
      return;
    }
    if (error) throw std::runtime_error("cannot make a folder in " + parent.string() + ": " + error.message());
  }
  throw std::runtime_error("no free folder name in " + parent.string());
}

TemporaryDirectory::~TemporaryDirectory() {
  restore_permissions(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace test_support
