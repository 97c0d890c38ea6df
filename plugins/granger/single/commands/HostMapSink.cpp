/*
 * Binds the engine's MapSink to the host's map set of the current VMR. Each method forwards to one
 * host call and reads a nonzero or non-null return as success, and save also requires the written
 * file to exist.
 */
#include "HostMapSink.h"

#include <filesystem>
#include <system_error>

#include "zr/host_api.h"

namespace gcm {

std::size_t HostMapSink::textBytes() const {
  return ZR_MAX_TEXT;
}

void HostMapSink::clear() {
  zrDeleteNRVMPsOfCurrentVMR();
}

bool HostMapSink::create(int count, int extraNames, NR_VMPs_Header& header) {
  return zrCreateNRVMPsForCurrentVMR(count, 0, extraNames, &header) != 0;
}

bool HostMapSink::access(NR_VMPs_Header& header) {
  return zrGetNRVMPsOfCurrentVMR(&header) != nullptr;
}

float* HostMapSink::map(int index, NR_VMP_Header& header) {
  return zrGetNRVMPOfCurrentVMR(index, &header);
}

bool HostMapSink::setParameters(int index, const NR_VMP_Header& header) {
  // The host call receives a local copy of the header rather than the caller's const one.
  NR_VMP_Header copy = header;
  return zrSetNRVMPParametersOfCurrentVMR(index, &copy) != 0;
}

bool HostMapSink::save(const std::string& path) {
  const int saved = zrSaveNRVMPsOfCurrentVMR(path.c_str());
  std::error_code ec;
  // The error_code overload makes a failed file check yield false instead of throwing.
  return saved != 0 && std::filesystem::is_regular_file(path, ec);
}

bool storeVtcInHost(VTC_Header& vtc) {
  return zrSetVTCParametersOfCurrentVMR(&vtc) != 0;
}

}  // namespace gcm
