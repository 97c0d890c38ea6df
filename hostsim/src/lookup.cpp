// Host-side view of a plug-in's lookups. A plug-in finds the host API with dlsym on the
// running program; the stand-in puts its own dlsym in front of the C library's so that it
// can record which host names a module looks up and hide names a test wants missing.
// Lookups of other names, and those relative to RTLD_DEFAULT or RTLD_NEXT, pass through.
//
// The sanitizer runtimes look up their own functions through dlsym before they are set
// up, so the pass-through path must not be instrumented.
#include <dlfcn.h>

#include <cstring>

#include "state.h"

namespace {
using DlsymFunction = void* (*)(void*, const char*);

#define ZRSIM_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

ZRSIM_UNINSTRUMENTED DlsymFunction libraryDlsym() {
  static DlsymFunction found = nullptr;
  if (found == nullptr) {
    found = reinterpret_cast<DlsymFunction>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
    if (found == nullptr)
      found = reinterpret_cast<DlsymFunction>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
  }
  return found;
}
}  // namespace

static void* recordLookup(void* address, const char* name) {
  auto& state = zrsim::detail::state();
  state.lookups.emplace_back(name);
  if (state.hidden.count(name) != 0) return nullptr;
  return address;
}

extern "C" ZRSIM_API ZRSIM_UNINSTRUMENTED void* dlsym(void* handle, const char* name) {
  void* address = libraryDlsym()(handle, name);
  if (handle == RTLD_DEFAULT || handle == RTLD_NEXT || name[0] != 'z' || name[1] != 'r')
    return address;
  return recordLookup(address, name);
}
