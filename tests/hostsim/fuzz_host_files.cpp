// Fuzz targets of the stand-in host's readers: one source, built once per reader with
// ZR_FUZZ_READER naming it. Whatever a reader accepts is written back and read again. The
// series readers take a header text up to the first NUL and its data file after it.
#include "zrfiles/container.h"
#include "zrfiles/map.h"
#include "zrfiles/npy.h"
#include "zrfiles/prt.h"
#include "zrfiles/sdm.h"
#include "zrfiles/series.h"
#include "zrfiles/vtc.h"

// libFuzzer calls this once per generated input. A __builtin_trap() aborts the run, and the fuzzer
// records that as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes the input bytes from memory, with no file involved.
  zrfiles::MemorySource source({data, size});
  std::string error;
#if ZR_FUZZ_READER == 1
  zrfiles::Array array;
  if (zrfiles::readNpy(source, array, error)) {
    // An accepted array is encoded again as version 2 and must read back. A refusal here means the
    // writer produced something the reader rejects.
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
#elif ZR_FUZZ_READER == 4 || ZR_FUZZ_READER == 5
  const auto kind = ZR_FUZZ_READER == 4 ? zrfiles::SeriesKind::Fmr : zrfiles::SeriesKind::Dmr;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  // For the input "abc\0xyz" the text is the 3 bytes "abc" and the values are "\0xyz", NUL
  // included. Without a NUL the whole input is text and the values are empty.
  const std::size_t textSize = nul ? static_cast<std::size_t>(nul - data) : size;
  zrfiles::MemorySource values({data + textSize, size - textSize});
  zrfiles::SliceSeries series;
  const std::string_view text(reinterpret_cast<const char*>(data), textSize);
  if (zrfiles::readSeries(text, values, kind, series, error)) {
    std::vector<const void*> volumes;
    // Each volume's storage is picked by floatData, so the writer gets one pointer per volume of
    // whichever kind the series holds.
    for (int v = 0; v < series.volumes; ++v)
      volumes.push_back(series.floatData ? static_cast<const void*>(series.floats[v].data())
                                         : static_cast<const void*>(series.words[v].data()));
    // The first encoding is kept as the reference bytes that the second read is compared against.
    const auto bytes = zrfiles::encodeSeriesData(series, volumes);
    zrfiles::MemorySource again(bytes);
    zrfiles::SliceSeries back;
    // The header is encoded from the parsed fields, not taken from the input text, so the second
    // read checks the writer's header.
    const std::string header = zrfiles::encodeSeriesHeader(kind, series.header);
    if (!zrfiles::readSeries(header, again, kind, back, error)) __builtin_trap();
    volumes.clear();  // compared as bytes: NaN values equal nothing
    for (int v = 0; v < back.volumes; ++v)
      volumes.push_back(back.floatData ? static_cast<const void*>(back.floats[v].data())
                                       : static_cast<const void*>(back.words[v].data()));
    // Encoding the series read back must reproduce the reference bytes exactly.
    if (zrfiles::encodeSeriesData(back, volumes) != bytes) __builtin_trap();
  }
#elif ZR_FUZZ_READER == 6
  std::vector<zrfiles::MapRecord> maps;
  if (zrfiles::readMaps(source, maps, error)) {
    std::vector<std::uint8_t> bytes;
    // Each accepted map is encoded into one shared buffer. The encoder's result is not checked, so
    // only a crash inside it shows up here.
    for (const auto& map : maps) zrfiles::encodeMap(map, bytes, error);
  }
#elif ZR_FUZZ_READER == 7
  zrfiles::DesignMatrix matrix;
  if (zrfiles::readSdm(source, matrix, error)) {
    const auto predictors = matrix.predictors.size();
    // An accepted matrix must have at least one predictor, a name and a colour for each one, and
    // dataPoints values in each predictor.
    if (predictors < 1 || matrix.names.size() != predictors || matrix.colours.size() != predictors)
      __builtin_trap();
    for (const auto& values : matrix.predictors)
      if (values.size() != static_cast<std::size_t>(matrix.dataPoints)) __builtin_trap();
  }
#elif ZR_FUZZ_READER == 8
  // A header the reader accepts announces data the source holds; written again as version 3,
  // it reads back with the same fields.
  zrfiles::Vtc vtc;
  if (zrfiles::readVtcHeader(source, vtc, error)) {
    std::vector<std::uint8_t> data, bytes;
    // A header the reader accepts must be followed by data the reader can load.
    if (!zrfiles::readVtcData(source, vtc, data, error)) __builtin_trap();
    // The encoder may refuse what it cannot write, and then nothing further is checked.
    if (zrfiles::encodeVtc(vtc, data, bytes, error)) {
      zrfiles::MemorySource again(bytes);
      zrfiles::Vtc read;
      // The volume count, source and value count must survive the round trip. The protocol is
      // compared only when exactly one is linked.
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
    // An accepted protocol must never hold more than kMaxConditions conditions.
    if (protocol.conditions.size() > zrfiles::kMaxConditions) __builtin_trap();
    (void)intervals;
  }
#endif
  // libFuzzer expects 0 for every input, whether or not a reader accepted it.
  return 0;
}
