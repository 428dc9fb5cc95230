// The extended-length form of full Windows paths, and back, as pure text on every platform.
#include <gtest/gtest.h>

#include <string>

#include "common/extended_length_path.h"
#include "common/utf.h"

namespace {

std::string shown(const std::u16string& text) { return common::utf16_to_utf8_lossy(text); }

TEST(ExtendedLengthForm, GivenOnlyToFullDriveAndSharePaths) {
  struct Case {
    std::u16string full;
    std::u16string expected;
  };
  const Case cases[] = {
      // drive paths, the drive's root included, and any letter case
      {u"C:\\Users\\me\\profile", u"\\\\?\\C:\\Users\\me\\profile"},
      {u"z:\\", u"\\\\?\\z:\\"},
      {u"C:\\a \\b.", u"\\\\?\\C:\\a \\b."},  // what the full path kept stays literal
      {u"C:\\...\\x", u"\\\\?\\C:\\...\\x"},  // three dots are a name
      // shares
      {u"\\\\server\\share\\dir\\file", u"\\\\?\\UNC\\server\\share\\dir\\file"},
      {u"\\\\server\\share", u"\\\\?\\UNC\\server\\share"},
      // not a share: no server, no share name
      {u"\\\\", u"\\\\"},
      {u"\\\\server", u"\\\\server"},
      {u"\\\\server\\", u"\\\\server\\"},
      {u"\\\\\\share", u"\\\\\\share"},
      {u"\\\\server\\\\share", u"\\\\server\\\\share"},
      // already extended, NT or device paths
      {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\??\\C:\\x", u"\\??\\C:\\x"},
      {u"\\\\.\\pipe\\name", u"\\\\.\\pipe\\name"},
      {u"\\\\.\\CON", u"\\\\.\\CON"},
      // relative, drive-relative and rooted: the system must make them full first
      {u"profile", u"profile"},
      {u"sub\\profile", u"sub\\profile"},
      {u"C:profile", u"C:profile"},
      {u"\\profile", u"\\profile"},
      {u"C:", u"C:"},
      {u"", u""},
      // "." and ".." parts and "/" separators are left for the system to resolve
      {u"C:\\a\\.\\b", u"C:\\a\\.\\b"},
      {u"C:\\a\\..\\b", u"C:\\a\\..\\b"},
      {u"C:\\a\\..", u"C:\\a\\.."},
      {u"C:\\a\\.", u"C:\\a\\."},
      {u"\\\\server\\share\\..\\other", u"\\\\server\\share\\..\\other"},
      {u"C:\\a/b", u"C:\\a/b"},
      {u"C:/a", u"C:/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(common::extended_length_form(c.full)), shown(c.expected)) << shown(c.full);
  }
}

TEST(ExtendedLengthForm, TheOrdinaryFormComesBackWithoutThePrefix) {
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"\\\\?\\C:\\PROGRA~1\\x.exe", u"C:\\PROGRA~1\\x.exe"},
      {u"\\\\?\\UNC\\server\\share\\x.exe", u"\\\\server\\share\\x.exe"},
      {u"C:\\x.exe", u"C:\\x.exe"},
      {u"\\\\server\\share\\x.exe", u"\\\\server\\share\\x.exe"},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
      {u"relative.exe", u"relative.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(common::without_extended_length_prefix(c.path)), shown(c.expected)) << shown(c.path);
  }
  // Every full path that takes the form comes back to itself.
  for (const std::u16string full : {u"C:\\a\\b", u"\\\\server\\share\\x", u"d:\\"}) {
    EXPECT_EQ(shown(common::without_extended_length_prefix(common::extended_length_form(full))), shown(full));
  }
}

}  // namespace
