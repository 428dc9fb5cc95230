// Global events as FIFOs: every holder of an event makes a FIFO of its own in the namespace folder
// and waits on it; signalling the event writes one byte into every live FIFO of its name.
//
// A FIFO is "<encoded name>.e.<uid of its maker>.<random tag>". Its maker creates it under a name
// of its own kind ("<encoded name>.t.<uid>.<tag>"), opens it for reading and writing, checks it
// with fstat on that descriptor and only then moves it to its final name, so a FIFO under a final
// name always has a reader while its maker lives: one that a writer cannot open (ENXIO) is a dead
// maker's leftover. Its mode lets others write (signal) at most, never read, so nobody but its
// maker can take a signal back out. In a sticky folder nobody else can remove or replace the
// name. Nothing of another user's is ever locked, read, waited on or joined: a signaller only
// opens, without blocking, what it finds under the name, checks that it is a FIFO of the uid the
// name gives, and writes one byte, which needs no space on any file system; a full pipe is a
// signalled one already.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel_objects.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {

// The uid that a final FIFO name of `stem` gives ("<stem>.e.<uid>.<tag>", the uid in decimal as
// a maker writes it, the tag not empty), or none for any other name. The names come from every
// user of the folder.
[[nodiscard]] std::optional<uid_t> fifo_owner_in_name(std::string_view name, std::string_view stem);

// A FIFO of this process's own under its final name.
struct OwnFifo {
  UniqueFd fifo;  // open for reading and writing
  std::string file_name;
  bool others_live;  // another live FIFO of the name was found (GetLastError() 183)
};

// Makes this process's FIFO for `stem` with permission bits `mode` (for group and others only
// the write bits count), signalled at once when `signalled` or when a live FIFO of the user's
// own is signalled. Removes the user's own dead leftovers of `stem` on the way.
[[nodiscard]] std::expected<OwnFifo, KernelObjectError> create_own_fifo(const UniqueFd& folder, std::string_view stem,
                                                                        mode_t mode, bool signalled);

// Whether some live FIFO of `stem` is in the folder.
[[nodiscard]] bool some_fifo_lives(const UniqueFd& folder, std::string_view stem);

// Writes one byte into every live FIFO of `stem` this process may write to.
[[nodiscard]] std::expected<void, KernelObjectError> signal_every_fifo(const UniqueFd& folder, std::string_view stem);

// Whether the FIFO holds a signal: bytes wait in it. Asks either end; never blocks.
[[nodiscard]] std::expected<bool, KernelObjectError> fifo_signalled(const UniqueFd& fifo);

// Removes the final name of this process's FIFO, if it still names that FIFO.
void remove_own_fifo_name(const UniqueFd& folder, const OwnFifo& own);

}  // namespace platform::posix
