// Loading a plug-in module as the host does.
#include "zrsim/module.h"

#include <dlfcn.h>

namespace zrsim {

// RTLD_NOW resolves every symbol at load, so an unresolvable one fails here rather than at first
// call; RTLD_LOCAL keeps this module's symbols away from modules loaded later.
std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) *error = dlerror();
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(handle, path));
}

// Calls the named text getter when the module exports it; nullptr when it does not.
const char* Module::text(const char* getter) const {
  auto function = reinterpret_cast<ZRTextGetterFunction>(dlsym(handle_, getter));
  return function != nullptr ? function() : nullptr;
}

bool Module::exports(const char* name) const {
  return symbol(name) != nullptr;
}

void* Module::symbol(const char* name) const {
  return dlsym(handle_, name);
}

PluginPtr Module::create() const {
  auto factory = reinterpret_cast<ZRCreatePluginFunction>(dlsym(handle_, "createPlugin"));
  return PluginPtr(factory != nullptr ? factory() : nullptr);
}

}  // namespace zrsim
