// The report's text of a failed rewrite of prefs.js.
#include "preferences/rewrite_error.h"

#include "platform/native_text.h"
#include "textfile/line_reader.h"

namespace preferences {
namespace {

std::string line_text(std::size_t line, std::string_view what) {
  return "line " + std::to_string(line) + " of prefs.js " + std::string(what);
}

}  // namespace

std::string message(const RewriteError& error) {
  using Kind = RewriteError::Kind;
  switch (error.kind) {
    case Kind::FileOperation: {
      std::string text = error.os ? platform::io_error_text(*error.os) : std::string("Unknown error");
      // A failed open of prefs.js or a failed write carries no path, so the text then ends after
      // the error's own words.
      if (!error.path.empty()) text += " at path " + platform::quoted_form(error.path);
      return text;
    }
    case Kind::LineNotUtf8: return line_text(error.line, "is not valid UTF-8");
    case Kind::LineTooLong:
      return line_text(error.line, "holds the user-agent ID name and is longer than " +
                                       std::to_string(textfile::kHeldLineCeiling) + " bytes");
    case Kind::UnwritableId: return "the new user-agent ID holds a double quote, a backslash or a control character";
    case Kind::NotARegularFile: return "prefs.js is not a regular file";
    case Kind::TooManyTemporaryFiles:
      // Here `path` is the directory in which each drawn name was already taken, not a file.
      return "too many temporary files exist at path " + platform::quoted_form(error.path);
    case Kind::EndingProcess: return "the helper is stopping";
  }
  // Each enumerator returns above, so only a `kind` outside them gets this empty text; without a
  // default label, compilers can warn when a new kind lacks its case.
  return {};
}

}  // namespace preferences
