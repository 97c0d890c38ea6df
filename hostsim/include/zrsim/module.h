// Loads a plug-in module the way the host does and gives access to its entry points.
#pragma once

#include <memory>
#include <string>

#include "zr/plugin_interface.h"
#include "zrsim/host.h"

namespace zrsim {

struct PluginDeleter {
  void operator()(TLZRPluginInterface* plugin) const { delete plugin; }
};
using PluginPtr = std::unique_ptr<TLZRPluginInterface, PluginDeleter>;

class ZRSIM_API Module {
 public:
  // Opens the module with RTLD_NOW | RTLD_LOCAL. Null with `error` filled on failure.
  static std::unique_ptr<Module> load(const std::string& path, std::string* error);

  // The getter's text; null when the module does not export the getter.
  const char* text(const char* getter) const;
  bool exports(const char* symbol) const;
  // Address of an exported symbol (function or variable); null when not exported.
  void* symbol(const char* name) const;
  // A new plug-in object from createPlugin (null if the module returned null).
  PluginPtr create() const;
  const std::string& path() const { return path_; }

  // The module stays loaded for the life of the process, as in a host.
  ~Module() = default;

 private:
  Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// The getters a host reads, in the order it reads them.
inline constexpr const char* kTextGetters[] = {"getPluginName",
                                               "getPluginDescription",
                                               "getAuthor",
                                               "getHelpFile",
                                               "getPluginVersion",
                                               "getGUIScript",
                                               "getRegistrationOfGenericComponentLoader"};

}  // namespace zrsim
