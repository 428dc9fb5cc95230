// Reading the names in the shared folder of the global events, which every user of the machine
// can make: which of them are final FIFO names of a stem, and whose.
//
// The input is a stem, a line feed, and a folder entry's name. Properties: a name that reads as
// a FIFO of an owner is exactly "<stem>.e.<owner>.<tag>" as a maker writes it, with a tag; the
// maker's own name for that owner and tag, and for the input's tag with any uid, reads back with
// that uid; a name under which a FIFO is still being made never reads as one.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "platform/posix/signal_fifos.h"

namespace {

using platform::posix::fifo_owner_in_name;

std::string maker_name(std::string_view stem, char kind, uid_t owner, std::string_view tag) {
  return std::string(stem) + "." + kind + "." + std::to_string(owner) + "." + std::string(tag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [stem, name] = fuzz::split_input(fuzz::as_text(data, size), '\n');
  const std::optional<uid_t> owner = fifo_owner_in_name(name, stem);
  if (owner) {
    const std::string prefix = maker_name(stem, 'e', *owner, "");
    fuzz::check(name.starts_with(prefix) && name.size() > prefix.size(), "a name reads as a FIFO it is not written as",
                stem, name);
  }
  // The tag: what the name holds after its last dot, or the name itself.
  const std::size_t last_dot = name.rfind('.');
  std::string_view tag = last_dot == std::string_view::npos ? name : name.substr(last_dot + 1);
  if (tag.empty()) tag = "0";
  const uid_t uid = static_cast<uid_t>(size * 2654435761U % std::numeric_limits<uid_t>::max());
  for (const uid_t each : {uid, static_cast<uid_t>(0), std::numeric_limits<uid_t>::max()}) {
    const std::string written = maker_name(stem, 'e', each, tag);
    const std::optional<uid_t> read = fifo_owner_in_name(written, stem);
    fuzz::check(read.has_value() && *read == each, "a maker's name reads as another owner's", stem, written);
    fuzz::check(!fifo_owner_in_name(maker_name(stem, 't', each, tag), stem).has_value(),
                "a FIFO still being made reads as a final one", stem, written);
  }
  return 0;
}
