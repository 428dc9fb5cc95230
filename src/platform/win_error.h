// Windows system error codes that the program and its platform layers report or test for.
// They keep their numeric values on every platform so that messages read the same everywhere.
#pragma once

#include <cstdint>

namespace platform {

using WinError = std::uint32_t;

inline constexpr WinError kErrorSuccess = 0;
inline constexpr WinError kErrorFileNotFound = 2;
inline constexpr WinError kErrorPathNotFound = 3;
inline constexpr WinError kErrorAccessDenied = 5;
inline constexpr WinError kErrorInvalidHandle = 6;
inline constexpr WinError kErrorNotEnoughMemory = 8;
inline constexpr WinError kErrorSharingViolation = 32;
inline constexpr WinError kErrorInvalidParameter = 87;
inline constexpr WinError kErrorInvalidName = 123;
inline constexpr WinError kErrorAlreadyExists = 183;

}  // namespace platform
