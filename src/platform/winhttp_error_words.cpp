// Words of our own for the WinHTTP error codes that the push connection meets, for systems whose
// message tables have none: the POSIX layer, and Windows look-alikes without WinHTTP's table.
#include "platform/win_error.h"
#include "platform/winhttp.h"

namespace platform::winhttp {

std::optional<std::string> own_error_words(std::uint32_t code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_INCORRECT_HANDLE_TYPE: return "the handle is of the wrong kind for the call";
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE: return "the call does not fit the handle's state";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "no connection to the server could be made";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection with the server ended";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer was not what the protocol allows";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the secure channel could not be made or kept";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate was refused";
    case kErrorInvalidHandle: return "the handle is not valid";
    case kErrorNotEnoughMemory: return "the message grew beyond the memory set aside for it";
    case kErrorInvalidParameter: return "an argument of the call is not valid";
    default: return std::nullopt;
  }
}

}  // namespace platform::winhttp
