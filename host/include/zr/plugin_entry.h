// Entry points of a plug-in module. A module's entry unit writes, for example:
//
//   ZR_PLUGIN_FACTORY(MLRPlugin)
//   ZR_PLUGIN_TEXT(getPluginName, "Multivariate Linear Regression (MLR) Analysis ...")
//   ...
//
// Each getter returns the same static text on every call, never null.
#pragma once

#include <new>

#include "zr/plugin_interface.h"

// A failed allocation (or a throwing constructor) gives the host a null object instead of
// an exception crossing the C boundary.
#define ZR_PLUGIN_FACTORY(PluginClass)                   \
  ZR_PLUGIN_EXPORT TLZRPluginInterface* createPlugin() { \
    try {                                                \
      return new (std::nothrow) PluginClass();           \
    } catch (...) {                                      \
      return nullptr;                                    \
    }                                                    \
  }

#define ZR_PLUGIN_TEXT(getter, text)      \
  ZR_PLUGIN_EXPORT const char* getter() { \
    return text;                          \
  }
