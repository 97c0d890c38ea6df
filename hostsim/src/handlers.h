// Behaviour behind the stand-in's exported host functions. Every host function has a
// handler slot; an export whose slot is empty reports "not provided by the stand-in host"
// as a setup error and returns its neutral value. ZRSIM_HANDLER fills a slot, and the
// assignment fails to compile when the handler's signature differs from the table's.
#pragma once

#include "zr/host_api_table.h"

namespace zrsim::handlers {
#define ZRSIM_SLOT_X(row, name, set, result, params, args, neutral) \
  inline result(*name) params = nullptr;
#define ZRSIM_SLOT_U(row, name, set)
ZR_HOST_API(ZRSIM_SLOT_X, ZRSIM_SLOT_U)
#undef ZRSIM_SLOT_X
#undef ZRSIM_SLOT_U
}  // namespace zrsim::handlers

#define ZRSIM_HANDLER(name, result, params)                    \
  static result zrsim_handler_##name params;                   \
  [[maybe_unused]] static const bool zrsim_registered_##name = \
      (zrsim::handlers::name = &zrsim_handler_##name, true);   \
  static result zrsim_handler_##name params
