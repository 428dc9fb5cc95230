// The fuzz targets' private directory: one per process, removed at exit.
#include "scratch_directory.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "fuzz_check.h"
#include "support/temporary_directory.h"

namespace fuzz {
namespace {

// In memory where the machine has it, so that flushes cost nothing.
std::filesystem::path memory_or_temporary() {
  std::error_code error;
  const std::filesystem::path memory = "/dev/shm";
  return std::filesystem::is_directory(memory, error) ? memory : std::filesystem::path();
}

}  // namespace

const std::filesystem::path& scratch_directory() {
  static const test_support::TemporaryDirectory directory("wendrel-fuzz", memory_or_temporary());
  return directory.path();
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
