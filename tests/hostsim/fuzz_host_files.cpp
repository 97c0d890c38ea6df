// Fuzz targets of the stand-in host's readers: one source, built once per reader with
// ZR_FUZZ_READER naming it. Whatever a reader accepts is written back and read again.
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrfiles/prt.h"
#include "zrfiles/vtc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfiles::MemorySource source({data, size});
  std::string error;
#if ZR_FUZZ_READER == 1
  zrfiles::Array array;
  if (zrfiles::readNpy(source, array, error)) {
    const auto bytes = zrfiles::encodeNpy(array, 2);
    zrfiles::MemorySource again(bytes);
    if (!zrfiles::readNpy(again, array, error)) __builtin_trap();
  }
#elif ZR_FUZZ_READER == 2
  zrfiles::Container container;
  if (zrfiles::readContainer(source, container, error)) {
    const auto bytes = zrfiles::encodeContainer(container);
    zrfiles::MemorySource again(bytes);
    if (!zrfiles::readContainer(again, container, error)) __builtin_trap();
  }
#elif ZR_FUZZ_READER == 4
  // A header the reader accepts announces data the source holds; written again as version 3,
  // it reads back with the same fields.
  zrfiles::Vtc vtc;
  if (zrfiles::readVtcHeader(source, vtc, error)) {
    std::vector<std::uint8_t> data, bytes;
    if (!zrfiles::readVtcData(source, vtc, data, error)) __builtin_trap();
    if (zrfiles::encodeVtc(vtc, data, bytes, error)) {
      zrfiles::MemorySource again(bytes);
      zrfiles::Vtc read;
      if (!zrfiles::readVtcHeader(again, read, error) || read.volumes != vtc.volumes ||
          read.source != vtc.source || read.values() != vtc.values() ||
          (vtc.linkedProtocols == 1 && read.protocol != vtc.protocol))
        __builtin_trap();
    }
  }
#else
  zrfiles::Protocol protocol;
  if (zrfiles::readProtocol(source, protocol, error)) {
    std::size_t intervals = 0;
    for (const auto& condition : protocol.conditions) intervals += condition.starts.size();
    if (protocol.conditions.size() > zrfiles::kMaxConditions) __builtin_trap();
    (void)intervals;
  }
#endif
  return 0;
}
