// Windows programs are not run under qemu-user (Wine runs them natively on x86_64).
#include "support/emulation.h"

namespace test_support {

bool runs_under_qemu_user() { return false; }

}  // namespace test_support
