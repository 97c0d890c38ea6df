// The plug-in object as the host sees it, and the module's exported entry points.
#pragma once

// Abstract base of every plug-in object. The host creates one with createPlugin(), calls
// initPlugin() before the first execute(), calls execute() once per run or per script
// action, and releases the object with delete on this base.
class TLZRPluginInterface {
 public:
  virtual ~TLZRPluginInterface() {}
  virtual bool execute() = 0;
  virtual bool initPlugin() = 0;
};

// Marks a module's exported entry points: plain C names, visible to the host.
#define ZR_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Signatures of the entry points, for hosts (and tests) that look them up.
extern "C" {
typedef TLZRPluginInterface* (*ZRCreatePluginFunction)();
typedef const char* (*ZRTextGetterFunction)();
}
