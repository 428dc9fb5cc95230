// Test helper on POSIX: the file system says whether it makes unnamed files.
#include "platform/files.h"
#include "temporary_copies.h"

namespace test_support {

bool unnamed_copies_go_with_the_process(const std::filesystem::path& directory) {
  auto probe = platform::create_unnamed_file(directory);
  return probe && probe->has_value();
}

}  // namespace test_support
