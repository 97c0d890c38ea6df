// The libmorvane_v10 module as the tests load it: once per process, as a host does.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "zrsim/module.h"

namespace fieldmap_test {

inline const zrsim::Module& Morvane() {
  static const std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/libmorvane_v10.so", &error);
    if (!loaded) throw std::runtime_error("cannot load libmorvane_v10: " + error);
    return loaded;
  }();
  return *module;
}

}  // namespace fieldmap_test
