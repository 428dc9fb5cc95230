// The fuzz targets' private directory: one per process, removed at exit.
#include "scratch_directory.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "fuzz_check.h"

namespace fuzz {
namespace {

std::filesystem::path make_directory() {
  std::error_code error;
  std::filesystem::path base = "/dev/shm";
  if (!std::filesystem::is_directory(base, error)) base = std::filesystem::temp_directory_path();
  std::string pattern = (base / "wendrel-fuzz-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "cannot make the scratch directory", pattern);
  return pattern;
}

struct ScratchDirectory {
  std::filesystem::path path = make_directory();
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratch_directory() {
  static const ScratchDirectory directory;
  return directory.path;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  check(!out.fail(), "cannot write a scratch file", path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  check(in.is_open(), "cannot read a scratch file", path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace fuzz
