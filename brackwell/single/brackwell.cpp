// The installation layout query of the single-directory layout variant.
#include <cstdint>

// BRACKWELL_EXPORT comes from the build: the default visibility on ELF; nothing on Windows, where
// the module definition file names the export.
extern "C" BRACKWELL_EXPORT std::int32_t GetBrackwellType() { return 1; }
