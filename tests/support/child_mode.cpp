// The registry of child modes and the choice between a mode and the tests.
#include "support/child_mode.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace test_support {
namespace {

// The map is built on the first call, so a static initializer in another source file can register
// a mode whatever the initialization order.
std::map<std::string, ChildMode, std::less<>>& modes() {
  static std::map<std::string, ChildMode, std::less<>> registered;
  return registered;
}

}  // namespace

// A name already taken keeps its first mode, and the result is false.
bool register_child_mode(std::string_view name, ChildMode mode) {
  return modes().emplace(std::string(name), mode).second;
}

ChildOptions child_mode_options(std::string_view mode, ChildOptions options) {
  // An unset environment would mean losing the inherited variables once one is added, so the
  // current ones are the base.
  options.environment = with_variable(options.environment ? std::move(*options.environment) : current_environment(),
                                      kChildModeVariable, mode);
  return options;
}

std::optional<int> run_child_mode(int argc, char** argv) {
  const char* name = std::getenv(std::string(kChildModeVariable).c_str());
  if (name == nullptr) return std::nullopt;
  const auto found = modes().find(std::string_view(name));
  // An unknown name yields status 2, not nullopt, which is kept for an unset variable.
  if (found == modes().end()) {
    std::fprintf(stderr, "no child mode named %s\n", name);
    return 2;
  }
  return found->second(program_arguments(argc, argv));
}

}  // namespace test_support
