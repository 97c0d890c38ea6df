// The shipped libRIVO module, loaded once per test program through the stand-in host.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "zrsim/module.h"

inline const zrsim::Module& rivoModule() {
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/libRIVO.so", &error);
    if (!loaded) throw std::runtime_error("cannot load libRIVO: " + error);
    return loaded;
  }();
  return *module;
}
