// Reading the browser's installation directory from the profile's compatibility.ini.
//
// The input is the file. Property: the streaming reader's answer is exactly that of the whole
// file split into lines: the value of the first "LastPlatformDir=" line, without trailing CRs,
// as long as every line before it (and the line itself) is valid UTF-8; otherwise none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/utf.h"
#include "file_lines.h"
#include "fuzz_check.h"
#include "main/browser_location.h"
#include "platform/native_text.h"
#include "scratch_directory.h"

namespace {

std::optional<std::string> expected_directory(std::string_view content) {
  constexpr std::string_view kKey = "LastPlatformDir=";
  for (const std::string& line : fuzz::split_lines(content)) {
    if (!common::is_valid_utf8(line)) return std::nullopt;
    if (!line.starts_with(kKey)) continue;
    std::string_view value = std::string_view(line).substr(kKey.size());
    while (value.ends_with('\r')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = fuzz::as_text(data, size);
  const std::filesystem::path& profile = fuzz::scratch_directory();
  fuzz::write_file(profile / "compatibility.ini", content);

  const std::optional<std::filesystem::path> found = wendrel::read_last_platform_dir(profile);
  const std::optional<std::string> expected = expected_directory(content);
  fuzz::check(found.has_value() == expected.has_value(),
              found ? "a directory was read where none should be" : "no directory was read where one is", content);
  if (found) {
    fuzz::check(found->native() == platform::native_from_utf8(*expected), "the directory read is not the line's value",
                found->native(), *expected);
  }
  fuzz::check(wendrel::validate_profile(profile).has_value(), "a profile with compatibility.ini is refused");
  return 0;
}
