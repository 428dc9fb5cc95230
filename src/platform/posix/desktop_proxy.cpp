// libproxy, loaded at the first connection: linking it would load it, and the C++ runtime and
// plugin machinery it brings, into every start of the helper, also those that end at once.
#include "platform/posix/desktop_proxy.h"

#include <dlfcn.h>
#include <proxy.h>

#include <memory>
#include <mutex>

namespace platform::winhttp::posix {
namespace {

struct Library {
  decltype(&px_proxy_factory_new) factory_new = nullptr;
  decltype(&px_proxy_factory_get_proxies) get_proxies = nullptr;
  decltype(&px_proxy_factory_free_proxies) free_proxies = nullptr;
  decltype(&px_proxy_factory_free) factory_free = nullptr;
};

template <class Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// The library stays loaded for the process's life: its plugins load libraries of their own
// (GLib, JavaScriptCore) that are not made to be unloaded.
const Library* library() {
  static std::once_flag once;
  static Library loaded;
  static bool usable = false;
  std::call_once(once, [] {
    void* handle = ::dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    usable = resolve(handle, "px_proxy_factory_new", loaded.factory_new) &&
             resolve(handle, "px_proxy_factory_get_proxies", loaded.get_proxies) &&
             resolve(handle, "px_proxy_factory_free_proxies", loaded.free_proxies) &&
             resolve(handle, "px_proxy_factory_free", loaded.factory_free);
  });
  return usable ? &loaded : nullptr;
}

}  // namespace

std::vector<std::string> desktop_proxy_answers(std::string_view url) {
  const Library* proxy = library();
  if (proxy == nullptr) return {};
  // A factory of its own for each question, so that nothing read for one connection is kept for
  // the next and a change in the desktop's settings counts from the next connection on.
  const std::unique_ptr<pxProxyFactory, decltype(proxy->factory_free)> factory(proxy->factory_new(),
                                                                               proxy->factory_free);
  if (!factory) return {};
  const std::string text(url);
  const std::unique_ptr<char*, decltype(proxy->free_proxies)> answers(proxy->get_proxies(factory.get(), text.c_str()),
                                                                      proxy->free_proxies);
  std::vector<std::string> out;
  for (char** answer = answers.get(); answer != nullptr && *answer != nullptr; ++answer) out.emplace_back(*answer);
  return out;
}

}  // namespace platform::winhttp::posix
