// The status callback on the platform's WinHTTP sessions: set only where failures are explained.
// Our header comes first: <winhttp.h> defines its constants as macros of the same names.
#include "platform/winhttp.h"

#include <gtest/gtest.h>

#include "platform/windows/windows_api.h"

#include <winhttp.h>

namespace {

// WinHttpSetStatusCallback hands back the callback it replaces, which tells what the session had.
WINHTTP_STATUS_CALLBACK callback_of(HINTERNET session) {
  return ::WinHttpSetStatusCallback(session, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
}

TEST(WinHttpStatusCallback, SetOnlyWhenFailuresAreToBeExplained) {
  for (const bool explain : {false, true}) {
    platform::winhttp::Api& api = platform::winhttp::system_api(explain);
    HINTERNET session = api.WinHttpOpen(u"callback test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr) << ::GetLastError();
    const WINHTTP_STATUS_CALLBACK callback = callback_of(session);
    EXPECT_NE(callback, WINHTTP_INVALID_STATUS_CALLBACK) << ::GetLastError();
    if (explain) {
      EXPECT_NE(callback, nullptr) << "explanations need the secure-failure flags from the callback";
    } else {
      EXPECT_EQ(callback, nullptr) << "without explanations WinHTTP runs with no callback";
    }
    EXPECT_TRUE(api.WinHttpCloseHandle(session));
  }
}

}  // namespace
