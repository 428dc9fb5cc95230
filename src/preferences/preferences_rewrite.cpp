// Writes a new user-agent ID into prefs.js: a full copy in a temporary file, flushed to storage,
// then renamed over the old file.
#include "preferences/preferences_rewrite.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "common/console_text.h"
#include "common/path_join.h"
#include "platform/console.h"
#include "platform/files.h"
#include "preferences/preferences_rewrite_internal.h"
#include "preferences/temporary_file_registry.h"
#include "textfile/line_reader.h"
#include "textfile/line_writer.h"

namespace preferences {
namespace {

constexpr std::string_view kUserAgentIdName = "dom.push.userAgentID";

std::atomic<RewriteStepHook> step_hook{nullptr};

void reached(RewriteStep step) {
  if (const RewriteStepHook hook = step_hook.load(std::memory_order_acquire)) hook(step);
}

std::unexpected<RewriteError> line_failure(RewriteError::Kind kind, std::size_t line_number) {
  return std::unexpected(RewriteError{kind, std::nullopt, {}, line_number});
}

// Finds the ID name in a line that passes by in pieces, across the seams between them.
class NameSearch {
 public:
  // True when the name ends within `bytes`, or began in the pieces before it.
  bool found_in(std::string_view bytes) {
    std::string window = seam_;
    window.append(bytes.substr(0, std::min(bytes.size(), kUserAgentIdName.size() - 1)));
    const bool found =
        window.find(kUserAgentIdName) != std::string::npos || bytes.find(kUserAgentIdName) != std::string_view::npos;
    seam_.append(bytes.substr(bytes.size() - std::min(bytes.size(), kUserAgentIdName.size() - 1)));
    if (seam_.size() >= kUserAgentIdName.size()) seam_.erase(0, seam_.size() - (kUserAgentIdName.size() - 1));
    return found;
  }
  void reset() { seam_.clear(); }

 private:
  std::string seam_;  // the last bytes seen, shorter than the name
};

// Copies every line of `source` to `target`, changing the value of the ID lines. A line is held
// while it may still be an ID line, up to the ceiling; a longer one without the ID name passes
// through in pieces, and a longer one with it fails the copy, as does a line that cannot be read:
// a prefs.js without the rest of the file must never replace the old one.
std::expected<void, RewriteError> copy_with_new_id(platform::ReadOnlyFile& source, platform::NewFile& target,
                                                   std::string_view new_id, platform::LineSink& lines) {
  textfile::LineReader reader(source);
  textfile::LineWriter writer(target);
  using Kind = RewriteError::Kind;
  std::string held;
  bool passing_through = false;
  NameSearch search;
  for (std::size_t line_number = 1;;) {
    auto next = reader.next_piece();
    if (!next) {
      if (next.error().os_error) return file_operation_failed(*next.error().os_error);
      return line_failure(Kind::LineNotUtf8, line_number);
    }
    if (!*next) break;
    const textfile::LinePiece& piece = **next;
    std::expected<void, platform::OsError> written;
    if (passing_through) {
      if (search.found_in(piece.bytes)) return line_failure(Kind::LineTooLong, line_number);
      written = writer.write(piece.bytes);
    } else {
      held.append(piece.bytes);
      if (held.size() > textfile::kHeldLineCeiling) {
        if (search.found_in(held)) return line_failure(Kind::LineTooLong, line_number);
        passing_through = true;
        written = writer.write(held);
        held = std::string();
      }
    }
    if (written && piece.ends_line) {
      if (passing_through) {
        written = writer.write("\n");
      } else if (held.find(kUserAgentIdName) == std::string::npos) {
        written = writer.write_line(held);
      } else if (auto replaced = replace_value_field(held, new_id)) {
        written = writer.write_line(*replaced);
      } else {
        lines.print_error_line("Invalid line for modification: " + held);
        written = writer.write_line(held);
      }
      held.clear();
      passing_through = false;
      search.reset();
      ++line_number;
    }
    if (!written) return file_operation_failed(written.error());
  }
  if (auto flushed = writer.flush(); !flushed) return file_operation_failed(flushed.error());
  // The new file keeps the owner and permissions of the old one (POSIX).
  if (auto copied = target.copy_ownership_and_permissions_from(source); !copied)
    return file_operation_failed(copied.error());
  return {};
}

}  // namespace

bool is_writable_user_agent_id(std::string_view id) {
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte == '"' || byte == '\\' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::optional<std::string> replace_value_field(std::string_view line, std::string_view new_id) {
  if (std::ranges::count(line, '"') != 4) return std::nullopt;
  const std::size_t first = line.find('"');
  const std::size_t second = line.find('"', first + 1);
  const std::size_t third = line.find('"', second + 1);
  const std::size_t fourth = line.find('"', third + 1);
  std::string result(line.substr(0, third + 1));
  result += new_id;
  result += line.substr(fourth);
  return result;
}

std::expected<void, RewriteError> rewrite_preferences_drawing(const std::filesystem::path& profile_directory,
                                                              std::string_view new_id, const TemporaryNameDraw& draw,
                                                              platform::LineSink& lines) {
  if (!is_writable_user_agent_id(new_id)) return std::unexpected(RewriteError{RewriteError::Kind::UnwritableId});
  auto opened = platform::open_existing_shared_read(common::join_path(profile_directory, "prefs.js"));
  if (!opened) return file_operation_failed(opened.error());
  // The reader takes such a prefs.js for a missing one; its copy could block or never end.
  if (!opened->is_regular_file()) return std::unexpected(RewriteError{RewriteError::Kind::NotARegularFile});
  std::optional<platform::ReadOnlyFile> source(std::move(*opened));

  // The temporary file and the rename target are named from the absolute directory, resolved as
  // the open of prefs.js above resolved it.
  auto absolute = platform::absolute_path(profile_directory);
  if (!absolute) return file_operation_failed(absolute.error());
  const std::filesystem::path& directory = *absolute;

  auto temporary = create_temporary_file(directory, draw);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  reached(RewriteStep::kTemporaryMade);
  // On failure the temporary file, the newer handle, is closed and deleted first, then prefs.js.
  if (auto copied = copy_with_new_id(*source, temporary->file(), new_id, lines); !copied) return copied;
  source.reset();  // prefs.js is closed once its last line has been copied
  reached(RewriteStep::kLinesCopied);
  // On stable storage before the rename, so that a power cut leaves the old file or the whole new one.
  if (auto flushed = temporary->file().flush_to_storage(); !flushed) return file_operation_failed(flushed.error());
  reached(RewriteStep::kFlushed);
  if (auto lasting = temporary->make_lasting(); !lasting) return lasting;
  reached(RewriteStep::kNamed);
  if (auto renamed = temporary->rename_replacing(common::join_path(directory, "prefs.js")); !renamed) return renamed;
  temporary->close();
  reached(RewriteStep::kRenamed);
  // The rename itself is durable only once the directory has been flushed (POSIX). The new file
  // is in place whatever this gives, so a failure here is no failure of the rewrite.
  static_cast<void>(platform::flush_directory(directory));
  reached(RewriteStep::kDirectorySynced);
  return {};
}

void set_rewrite_step_hook(RewriteStepHook hook) { step_hook.store(hook, std::memory_order_release); }

std::expected<void, RewriteError> rewrite_preferences(const std::filesystem::path& profile_directory,
                                                      std::string_view new_id, platform::LineSink& lines) {
  return rewrite_preferences_drawing(profile_directory, new_id, draw_random_name, lines);
}

bool end_rewrites() { return close_and_remove_within(process_temporary_files(), kEndRewritesBound); }

void update_user_agent_id(const std::filesystem::path& profile_directory, std::string_view sent_id,
                          std::string_view received_id, platform::LineSink& lines) {
  if (received_id == sent_id) return;
  // The received ID comes from the server: shown escaped, so that the line stays one line.
  lines.print_line("Need to update " + common::escape_control_characters(sent_id) + " -> " +
                   common::escape_control_characters(received_id));
  if (auto rewritten = rewrite_preferences(profile_directory, received_id, lines); !rewritten) {
    lines.print_error_line("Error rewriting preferences file: " + message(rewritten.error()));
  }
}

}  // namespace preferences
