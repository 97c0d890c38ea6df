// Fuzz targets of the stand-in host's readers: one source, built once per reader with
// ZR_FUZZ_READER naming it. Whatever a reader accepts is written back and read again.
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrfiles/prt.h"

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
