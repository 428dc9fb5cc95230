// Test helper on Windows: every temporary copy is marked for deletion with its last handle until
// it is kept for the rename.
#include "temporary_copies.h"

namespace test_support {

bool unnamed_copies_go_with_the_process(const std::filesystem::path&) { return true; }

}  // namespace test_support
