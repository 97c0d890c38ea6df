// Shared step of the service binders: look up each name in order into its pointer and stop
// at the first one the host lacks.
#pragma once

#include <dlfcn.h>

namespace zr::detail {

template <typename Pointer>
bool lookUp(void* process, const char* name, Pointer& pointer) {
  pointer = reinterpret_cast<Pointer>(dlsym(process, name));
  return pointer != nullptr;
}

template <typename... Pointers, typename Names>
bool bindInOrder(const Names& names, Pointers&... pointers) {
  void* process = dlopen(nullptr, RTLD_LAZY);
  if (process == nullptr) return false;
  int index = 0;
  return (lookUp(process, names[index++], pointers) && ...);
}

}  // namespace zr::detail
