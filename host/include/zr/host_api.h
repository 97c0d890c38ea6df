// Plug-in side of the host API: the pointer table, the binder, the version check and the
// call-through functions through which plug-in code calls the host as ordinary functions.
//
// The pointers live in `static_intf` and the call-throughs at global scope; both have C++
// linkage and hidden visibility, so they never collide with the host's exported C names.
// A call-through whose pointer the host left unset writes one line to standard error and
// returns the row's neutral value instead of jumping to address 0.
#pragma once

#include <cstddef>

#include "zr/host_api_table.h"

namespace zr {

// Name sets, each containing the ones before it.
enum class NameSet { A = 0, AP = 1, B = 2, C = 3 };

constexpr bool inSet(NameSet row, NameSet module) {
  return static_cast<int>(row) <= static_cast<int>(module);
}

struct HostApiRow {
  int row;
  const char* name;
  NameSet set;
};

// The whole table in binding order, for the binder and for tests.
inline constexpr HostApiRow kHostApiRows[] = {
#define ZR_ROW_X(row, name, set, ...) {row, #name, NameSet::set},
#define ZR_ROW_U(row, name, set) {row, #name, NameSet::set},
    ZR_HOST_API(ZR_ROW_X, ZR_ROW_U)
#undef ZR_ROW_X
#undef ZR_ROW_U
};
inline constexpr std::size_t kHostApiRowCount = sizeof(kHostApiRows) / sizeof(kHostApiRows[0]);

// The name set this module binds (fixed when the module's host library is built).
NameSet moduleNameSet();

}  // namespace zr

// Function type of the rows whose parameters no caller fixes.
typedef void (*ZRUnfixedFunction)();

namespace static_intf {
#define ZR_PTR_X(row, name, set, result, params, args, neutral) extern result(*name) params;
#define ZR_PTR_U(row, name, set) extern ZRUnfixedFunction name;
ZR_HOST_API(ZR_PTR_X, ZR_PTR_U)
#undef ZR_PTR_X
#undef ZR_PTR_U

bool InitZRAccess();
bool checkVersionGreaterEqualVersion(int a, int b, int c, int x, int y, int z);
}  // namespace static_intf

#define ZR_CALL_X(row, name, set, result, params, args, neutral) result name params;
#define ZR_CALL_U(row, name, set)
ZR_HOST_API(ZR_CALL_X, ZR_CALL_U)
#undef ZR_CALL_X
#undef ZR_CALL_U

// Binds the host API of this module's name set; false when the running process or
// zrGetVersionOfTalvoroZR cannot be found.
bool InitZRAccess();

// True when version a.b.c is at least x.y.z, compared part by part as whole numbers.
bool checkVersionGreaterEqualVersion(int a, int b, int c, int x, int y, int z);
