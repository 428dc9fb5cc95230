// Test tool: holds a signalled installation stop event for a helper directory, the state a
// helper meets when another helper of its installation has not yet exited after a stop request.
//   object_tool <helper-directory>    prints READY once the event is signalled, exits at end of input
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/utf.h"
#include "main/instance_objects.h"
#include "main/object_name.h"
#include "platform/kernel_objects.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: object_tool <helper-directory>\n");
    return 2;
  }
  const std::string name = wendrel::format_object_name("stop", std::filesystem::path(argv[1]), std::nullopt);
  auto descriptor = platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      common::utf8_to_utf16(wendrel::installation_stop_event_security()), platform::kSddlRevision1);
  if (!descriptor) return 1;
  auto event = platform::CreateEventExW(*descriptor, common::utf8_to_utf16(name), platform::kCreateEventManualReset,
                                        platform::kSynchronize | platform::kEventModifyState);
  if (!event || !platform::SetEvent(event->object)) return 1;
  std::printf("READY\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
