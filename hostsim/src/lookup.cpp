// Host-side view of a plug-in's lookups. A plug-in finds the host API with dlsym on the
// running program; the stand-in puts its own dlsym in front of the C library's so that it
// can record which host names a module looks up and hide names a test wants missing.
// Lookups of other names, and those relative to RTLD_DEFAULT or RTLD_NEXT, pass through.
//
// The sanitizer runtimes look up their own functions through dlsym before they are set
// up, so the pass-through path must not be instrumented.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "state.h"

namespace {
using DlsymFunction = void* (*)(void*, const char*);

#define ZRSIM_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

// A C library without either version of dlsym (another ABI) leaves nothing to pass lookups
// to: the program stops with one line instead of calling through a null pointer. Nothing here
// allocates, since the sanitizer runtimes may be the caller.
ZRSIM_UNINSTRUMENTED DlsymFunction libraryDlsym() {
  static DlsymFunction found = nullptr;
  if (found == nullptr) {
    found = reinterpret_cast<DlsymFunction>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
    if (found == nullptr)
      found = reinterpret_cast<DlsymFunction>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
    if (found == nullptr) {
      static const char line[] =
          "zrhost: the C library's dlsym (GLIBC_2.34 or GLIBC_2.2.5) was not found; the "
          "stand-in host cannot run on this system.\n";
      [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
      _exit(127);
    }
  }
  return found;
}

// Resolved when the library loads, so a missing dlsym stops the program at start-up.
__attribute__((constructor)) void resolveLibraryDlsym() {
  libraryDlsym();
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
