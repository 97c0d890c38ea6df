// The module's host function table, its binder and the call-through functions, all
// generated from the host API table. Compiled once per name set (ZR_MODULE_NAME_SET).
#include "zr/host_api.h"

#include <dlfcn.h>

#include <cstdio>

#ifndef ZR_MODULE_NAME_SET
#error "ZR_MODULE_NAME_SET must name the module's host API name set (A, AP, B or C)"
#endif

namespace zr {
NameSet moduleNameSet() {
  return NameSet::ZR_MODULE_NAME_SET;
}
}  // namespace zr

namespace static_intf {

#define ZR_DEF_X(row, name, set, result, params, args, neutral) result(*name) params = nullptr;
#define ZR_DEF_U(row, name, set) ZRUnfixedFunction name = nullptr;
ZR_HOST_API(ZR_DEF_X, ZR_DEF_U)
#undef ZR_DEF_X
#undef ZR_DEF_U

namespace {
template <typename Pointer>
void bind(void* process, const char* name, zr::NameSet set, Pointer& pointer) {
  if (!zr::inSet(set, zr::NameSet::ZR_MODULE_NAME_SET)) return;
  pointer = reinterpret_cast<Pointer>(dlsym(process, name));
}
}  // namespace

bool InitZRAccess() {
  // The host's API is the running program's own exported symbol table.
  void* process = dlopen(nullptr, RTLD_LAZY);
  if (process == nullptr) return false;
  zrGetVersionOfTalvoroZR = reinterpret_cast<decltype(zrGetVersionOfTalvoroZR)>(
      dlsym(process, "zrGetVersionOfTalvoroZR"));
  if (zrGetVersionOfTalvoroZR == nullptr) return false;
    // Every further name of the set is looked up, found or not; a missing one stays null and
    // its call-through answers with the neutral value.
#define ZR_BIND_X(row, name, set, ...) \
  if (row != 1) bind(process, #name, zr::NameSet::set, name);
#define ZR_BIND_U(row, name, set) bind(process, #name, zr::NameSet::set, name);
  ZR_HOST_API(ZR_BIND_X, ZR_BIND_U)
#undef ZR_BIND_X
#undef ZR_BIND_U
  return true;
}

bool checkVersionGreaterEqualVersion(int a, int b, int c, int x, int y, int z) {
  if (a != x) return a > x;
  if (b != y) return b > y;
  return c >= z;
}

}  // namespace static_intf

bool InitZRAccess() {
  return static_intf::InitZRAccess();
}

bool checkVersionGreaterEqualVersion(int a, int b, int c, int x, int y, int z) {
  return static_intf::checkVersionGreaterEqualVersion(a, b, c, x, y, z);
}

namespace {
void reportMissing(const char* name) {
  std::fprintf(stderr, "Talvoro ZR host function %s is not available; the call was skipped.\n",
               name);
}
}  // namespace

#define ZR_THROUGH_X(row, name, set, result, params, args, neutral) \
  result name params {                                              \
    if (static_intf::name == nullptr) {                             \
      reportMissing(#name);                                         \
      return neutral;                                               \
    }                                                               \
    return static_intf::name args;                                  \
  }
#define ZR_THROUGH_U(row, name, set)
ZR_HOST_API(ZR_THROUGH_X, ZR_THROUGH_U)
#undef ZR_THROUGH_X
#undef ZR_THROUGH_U
