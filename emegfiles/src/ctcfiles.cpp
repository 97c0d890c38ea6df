// Channel time-course (CTC), tensor (TFD) and channel-matrix (CVX) files.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "binary_file.h"
#include "emegfiles/ctc.h"
#include "emegfiles/cvx.h"
#include "emegfiles/tfd.h"

using namespace emegfiles;

namespace {

// Exclusive upper bound on the elements of one CTC data block and of all TFD tensors together.
// CTCElementCount and TensorElements refuse 2^32 or more, so every count fits the 32-bit counts
// that views and transfers take.
constexpr uint64_t kMaxBlockElements = uint64_t{1} << 32;
// Copy buffer of the writers.
constexpr size_t kCopyBufferBytes = 655360;

// Runs the stored callable when the scope ends. The readers pair it with an ok flag that is set
// only on success, so every early return frees whatever had been allocated.
template <class F>
struct ScopeExit {
  F f;
  ~ScopeExit() { f(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

void ErrorLine(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
}

// n elements of T from malloc; never null for n = 0 so that an empty array is not mistaken
// for a failed allocation. n must already be checked against what the file holds.
template <class T>
T* AllocArray(uint64_t n) {
  return static_cast<T*>(std::malloc(n ? size_t(n) * sizeof(T) : 1));
}
template <class T>
T* AllocZeroed(uint64_t n) {
  return static_cast<T*>(std::calloc(n ? size_t(n) : 1, sizeof(T)));
}

template <class T>
void Release(T*& p) {
  // The pointer is nulled after it is freed, so releasing the same data set again (for example
  // FreeCTCMemory after a failed read) frees nothing twice.
  std::free(p);
  p = nullptr;
}

// ---------------------------------------------------------------------------------------
// CTC layout helpers

unsigned SampleBytes(unsigned dataType) {
  // Returns 0 for every type not listed here. Callers read 0 as "this data set has no sample
  // array", and refuse to write or sample it.
  switch (dataType) {
    case CTC_FLOAT32:
    case CTC_FLOAT32_SCALED:
      return 4;
    case CTC_INT16_SCALED:
      return 2;
    case CTC_INT8_SCALED:
      return 1;
    default:
      return 0;
  }
}

uint32_t ViewTypeCode(unsigned dataType) {
  // A view's element type must equal this code. SampleStorageOk and WriteEntireCTC compare the
  // view's type bits against it before any transfer.
  switch (dataType) {
    case CTC_FLOAT32:
    case CTC_FLOAT32_SCALED:
      return TRANSIO_FLOAT;
    case CTC_INT16_SCALED:
      return TRANSIO_INT16;
    case CTC_INT8_SCALED:
      return TRANSIO_INT8;
    default:
      return TRANSIO_UNTYPED;
  }
}

void* MemoryData(const CTCStruct* ctc) {
  // Which of the three in-memory arrays holds the samples depends on DataType. Returns null for
  // other types, or when nothing is loaded.
  switch (ctc->DataType) {
    case CTC_FLOAT32:
    case CTC_FLOAT32_SCALED:
      return ctc->FloatData;
    case CTC_INT16_SCALED:
      return ctc->ShortData;
    case CTC_INT8_SCALED:
      return ctc->CharData;
    default:
      return nullptr;
  }
}

// Elements of condition block c, without the channel factor.
bool ConditionTerm(const CTCStruct* ctc, unsigned c, uint64_t* term) {
  // A condition with 0 trials counts as one trial, both here and in ConditionRun. Example: 0
  // trials with 100 pre- and 200 post-samples gives 300 elements per channel.
  const uint64_t trials = ctc->NrOfTrials[c] ? ctc->NrOfTrials[c] : 1;
  const uint64_t length = uint64_t(ctc->NrOfPreSamples[c]) + ctc->NrOfPostSamples[c];
  return !MulOverflows(trials, length, term);
}

bool HasConditionArrays(const CTCStruct* ctc) {
  // A data set with no conditions needs none of the three arrays, so it passes without them.
  return ctc->NrOfConditions == 0 ||
         (ctc->NrOfTrials && ctc->NrOfPreSamples && ctc->NrOfPostSamples);
}

void ResetCTC(CTCStruct* ctc) {
  // Leaves a cleared struct with FileVersion 1 and a rate of 1 Hz. ReadEntireCTC later takes
  // FileVersion from the file on success, and sets it to 0 on failure.
  std::memset(ctc, 0, sizeof *ctc);
  ctc->FileVersion = 1;
  ctc->SamplingFrequency = 1.0f;
}

}  // namespace

std::string CTCRecordingProblem(const CTCStruct* ctc) {
  // An empty result means the data set may be recorded. The rate must lie above 0 Hz and at most
  // CTC_MAX_SAMPLING_FREQUENCY; a NaN rate fails the comparison and gets the message.
  if (!ctc) return "no data set";
  if (ctc->FileVersion == 0) return "FileVersion 0 marks a file without a data set";
  const double fs = ctc->SamplingFrequency;
  if (fs > 0.0 && fs <= CTC_MAX_SAMPLING_FREQUENCY) return "";
  char text[160];
  std::snprintf(text, sizeof text,
                "its sampling frequency is %g Hz; a finite rate above 0 Hz and at most %.0f Hz is "
                "needed",
                fs, CTC_MAX_SAMPLING_FREQUENCY);
  return text;
}

bool CTCElementCount(const CTCStruct* ctc, uint64_t* count) {
  if (!ctc || !count) return false;
  uint64_t n = 0;
  // Channel- and time-major data hold channels × samples elements, e.g. 64 × 1,000,000 =
  // 64,000,000. Orderings 3 to 6 sum the per-condition terms, then multiply by channels. Any other
  // ordering, an overflow or a total of 2^32 or more gives false.
  if (ctc->SampleOrdering == CTC_CHANNEL_MAJOR || ctc->SampleOrdering == CTC_TIME_MAJOR) {
    n = uint64_t(ctc->NrOfChannels) * ctc->NrOfSamples;
  } else if (ctc->SampleOrdering >= 3 && ctc->SampleOrdering <= 6) {
    if (!HasConditionArrays(ctc)) return false;
    uint64_t sum = 0, term;
    for (unsigned c = 0; c < ctc->NrOfConditions; ++c)
      if (!ConditionTerm(ctc, c, &term) || AddOverflows(sum, term, &sum)) return false;
    if (MulOverflows(sum, ctc->NrOfChannels, &n)) return false;
  } else {
    return false;
  }
  if (n >= kMaxBlockElements) return false;
  *count = n;
  return true;
}

// ---------------------------------------------------------------------------------------
// Reading and writing CTC files

std::string CTCPathProblem(const char* path) {
  if (!path) return "no path is given";
  // strnlen stops after CTC_MAX_PATH + 1 characters, which is enough to tell a path that is too
  // long from one that fits. Only the message measures the full length.
  const size_t length = strnlen(path, CTC_MAX_PATH + 1);
  if (length <= CTC_MAX_PATH) return "";
  return "its path is " + std::to_string(std::strlen(path)) + " characters long, longer than the " +
         std::to_string(CTC_MAX_PATH) + " characters a CTC data set holds";
}

// Mode 1 leaves the samples in the file behind a view with write access. Any other mode reads them
// into FloatData, ShortData or CharData. Returns 1 on success and 0 on failure.
int ReadEntireCTC(CTCStruct* ctc, const char* path, unsigned int mode) {
  if (!ctc) return 0;
  ResetCTC(ctc);
  // Whatever way the read fails, it leaves no arrays and an empty data set behind.
  bool ok = false;
  ScopeExit cleanup{[&] {
    if (!ok) {
      FreeCTCMemory(ctc);
      ctc->FileVersion = 0;
    }
  }};
  // The length check comes before the strcpy into FileName below.
  if (!path || !CTCPathProblem(path).empty()) return 0;
  FilePtr file = OpenFile(path, "rb");
  if (!file) return 0;
  std::strcpy(ctc->FileName, path);
  uint64_t fileSize;
  if (!FileSize(file.get(), &fileSize)) return 0;
  FileReader in(file.get(), fileSize);

  uint32_t version;
  if (!in.Value(version) || !in.Value(ctc->CompressionType)) return 0;
  // Compression parameters appear in the file only when CompressionType is nonzero; otherwise
  // NrOfCompressionParams stays 0 from ResetCTC.
  if (ctc->CompressionType != 0) {
    if (!in.Value(ctc->NrOfCompressionParams)) return 0;
    const uint32_t n = ctc->NrOfCompressionParams;
    if (n) {
      // Each count read from the file is checked with Holds before it sizes an allocation, so a
      // corrupt count fails here instead of asking for a huge block.
      if (!in.Holds(n, 4) || !(ctc->CompressionParams = AllocArray<unsigned int>(n)) ||
          !in.Bytes(ctc->CompressionParams, uint64_t(n) * 4))
        return 0;
    }
  }
  if (!in.Value(ctc->DataType)) return 0;
  // Only types that SampleBytes or an untyped view can handle get past this point; CTC_FLOAT64 and
  // codes of 6 or more are refused.
  if (ctc->DataType == CTC_FLOAT64 || ctc->DataType >= 6) {
    ErrorLine("Datatype not yet supported.");
    return 0;
  }
  if (!in.Value(ctc->SampleOrdering)) return 0;
  if (ctc->SampleOrdering >= 7) {
    ErrorLine("SampleOrdering not yet supported.");
    return 0;
  }
  if (!in.Value(ctc->NrOfChannels) || !in.Value(ctc->NrOfSamples) ||
      !in.Value(ctc->SamplingFrequency))
    return 0;
  const uint32_t channels = ctc->NrOfChannels;
  // Scaled types (code 3 and up) store one float offset and one float scale per channel, as two
  // consecutive arrays, hence 8 bytes per channel.
  if (ctc->DataType >= 3) {
    if (!in.Holds(channels, 8)) return 0;
    if (!(ctc->ChannelOffsets = AllocArray<float>(channels)) ||
        !(ctc->ChannelScales = AllocArray<float>(channels)))
      return 0;
    if (!in.Bytes(ctc->ChannelOffsets, uint64_t(channels) * 4) ||
        !in.Bytes(ctc->ChannelScales, uint64_t(channels) * 4))
      return 0;
  }
  if (!in.Value(ctc->NrOfConditions)) return 0;
  if (const uint32_t k = ctc->NrOfConditions) {
    // Three 4-byte arrays follow, one each for trials, pre-samples and post-samples, so each
    // condition takes 12 bytes.
    if (!in.Holds(k, 12)) return 0;
    if (!(ctc->NrOfTrials = AllocArray<unsigned int>(k)) ||
        !(ctc->NrOfPreSamples = AllocArray<unsigned int>(k)) ||
        !(ctc->NrOfPostSamples = AllocArray<unsigned int>(k)) ||
        !(ctc->blockStart = AllocArray<unsigned int>(k)))
      return 0;
    if (!in.Bytes(ctc->NrOfTrials, uint64_t(k) * 4) ||
        !in.Bytes(ctc->NrOfPreSamples, uint64_t(k) * 4) ||
        !in.Bytes(ctc->NrOfPostSamples, uint64_t(k) * 4))
      return 0;
    // Blocks matter only for orderings 3..6, whose total is checked below; for the others
    // the starts keep their low 32 bits.
    uint64_t start = 0, term, block;
    // blockStart[c] is the element index where condition c's block begins. Example: with 4
    // channels, condition 0 with 2 trials of 10 + 20 samples spans 60 × 4 = 240 elements, so
    // blockStart is 0, then 240.
    for (uint32_t c = 0; c < k; ++c) {
      ctc->blockStart[c] = static_cast<unsigned int>(start);
      if (ConditionTerm(ctc, c, &term) && !MulOverflows(term, channels, &block)) start += block;
    }
  }
  // Ordering 0 passes the earlier range check and is refused only here, after the condition arrays
  // are read.
  if (ctc->SampleOrdering == 0) {
    ErrorLine("SampleOrdering not yet supported.");
    return 0;
  }
  uint64_t count;
  // The element count must stay below 2^32. headerEnd marks where the samples begin in the file.
  if (!CTCElementCount(ctc, &count)) return 0;
  const uint64_t headerEnd = in.Position();

  if (mode != 1) {
    // DataType 0 has no in-memory array; it can only be opened as an untyped view in mode 1.
    if (ctc->DataType == 0) {
      ErrorLine("Unsupported datatype.");
      return 0;
    }
    // This cannot overflow: count is below 2^32 and a sample takes at most 4 bytes.
    const uint64_t bytes = count * SampleBytes(ctc->DataType);
    if (bytes > in.Remaining()) return 0;
    void* data = nullptr;
    switch (ctc->DataType) {
      case CTC_INT16_SCALED:
        data = ctc->ShortData = AllocArray<short>(count);
        break;
      case CTC_INT8_SCALED:
        data = ctc->CharData = AllocArray<signed char>(count);
        break;
      default:
        data = ctc->FloatData = AllocArray<float>(count);
        break;
    }
    if (!data || !in.Bytes(data, bytes)) return 0;
  } else {
    // The view has write access and would pad a short file up to the announced size, so
    // a short file is refused before the view is opened.
    const uint64_t elementSize = ctc->DataType ? SampleBytes(ctc->DataType) : 1;
    // An untyped view counts bytes, so its element size is taken as 1.
    if (count * elementSize > in.Remaining()) return 0;
    // The dimensions only fix the element count. Channel- and time-major keep both axes, e.g. 1000
    // samples and 64 channels give {1000, 64} in channel-major order; orderings 3 to 6 use one
    // axis of count elements.
    uint32_t dims[2] = {uint32_t(count), 1};
    uint32_t ndims = 1;
    if (ctc->SampleOrdering == CTC_CHANNEL_MAJOR) {
      dims[0] = ctc->NrOfSamples, dims[1] = channels, ndims = 2;
    } else if (ctc->SampleOrdering == CTC_TIME_MAJOR) {
      dims[0] = channels, dims[1] = ctc->NrOfSamples, ndims = 2;
    }
    // The read stream is closed before the view opens the same file on a stream of its own.
    file.reset();
    ctc->DataView = static_cast<transio_struct*>(std::calloc(1, sizeof(transio_struct)));
    if (!ctc->DataView) return 0;
    if (!transio_open(ctc->DataView, path, headerEnd, ndims, dims,
                      ViewTypeCode(ctc->DataType) + TRANSIO_READWRITE))
      return 0;
  }
  // FileVersion is set only after everything has succeeded. Until ok becomes true, the cleanup
  // frees the arrays and marks the data set with FileVersion 0.
  ctc->FileVersion = version;
  ok = true;
  return 1;
}

// Writes the header, then the samples (from the view if one is open, otherwise from memory), all
// through one WholeFile. A data set with a view is then moved onto the new file. The third
// argument is ignored.
int WriteEntireCTC(CTCStruct* ctc, const char* path, unsigned int, std::string* problem) {
  if (!ctc || !path) return 0;
  // The header written below carries no compression parameters, so compressed data sets are
  // refused, as is FileVersion 0.
  if (ctc->FileVersion == 0 || ctc->CompressionType != 0 || ctc->NrOfCompressionParams != 0)
    return 0;
  // 64-bit samples have no array in a data set, so there is nothing to write them from.
  if (SampleBytes(ctc->DataType) == 0) return 0;
  // Every check runs before the target is opened, so a refused call leaves any existing file
  // unchanged.
  if (ctc->SampleOrdering < 1 || ctc->SampleOrdering > 6) return 0;
  const uint32_t channels = ctc->NrOfChannels, k = ctc->NrOfConditions;
  if (ctc->DataType >= 3 && channels > 0 && (!ctc->ChannelOffsets || !ctc->ChannelScales)) return 0;
  if (!HasConditionArrays(ctc)) return 0;
  uint64_t count;
  if (!CTCElementCount(ctc, &count)) return 0;
  // When a view exists, the samples come from it, even if an array is also loaded.
  transio_struct* view = ctc->DataView;
  const void* memory = MemoryData(ctc);
  if (view) {
    // The view must be open, hold exactly the element count of the header, and have the element
    // type of DataType.
    if (!(view->Flags & TRANSIO_OPEN) || view->NrOfElements != count ||
        (view->Flags & TRANSIO_TYPE_MASK) != ViewTypeCode(ctc->DataType))
      return 0;
    // The target is truncated before the copy, which would destroy the source.
    if (IsSameFile(view->Stream, path)) return 0;
  } else if (!memory) {
    return 0;
  }

  zr::WholeFile file(path);
  if (!Opened(file, problem)) return 0;
  FileWriter out(file.stream());
  // Fields go out in the order ReadEntireCTC reads them. NrOfCompressionParams is not written,
  // because CompressionType is 0 here.
  out.Value(ctc->FileVersion);
  out.Value(ctc->CompressionType);
  out.Value(ctc->DataType);
  out.Value(ctc->SampleOrdering);
  out.Value(channels);
  out.Value(ctc->NrOfSamples);
  out.Value(ctc->SamplingFrequency);
  if (ctc->DataType >= 3) {
    out.Bytes(ctc->ChannelOffsets, uint64_t(channels) * 4);
    out.Bytes(ctc->ChannelScales, uint64_t(channels) * 4);
  }
  out.Value(k);
  if (k) {
    out.Bytes(ctc->NrOfTrials, uint64_t(k) * 4);
    out.Bytes(ctc->NrOfPreSamples, uint64_t(k) * 4);
    out.Bytes(ctc->NrOfPostSamples, uint64_t(k) * 4);
  }
  // The bytes written so far are exactly the header, so this is the offset of the first sample in
  // the new file.
  const uint64_t dataStart = out.Written();
  const unsigned sampleBytes = SampleBytes(ctc->DataType);
  if (!view) {
    out.Bytes(memory, count * sampleBytes);
  } else {
    // Blocks of the full buffer, the remainder in one last block; a data block smaller than
    // the buffer needs only its own size.
    const uint32_t perBlock = uint32_t(kCopyBufferBytes / sampleBytes);
    // For float samples 655360 / 4 = 163840 samples fit a block, so 400,000 samples go as 163840,
    // 163840 and 72320. A 1000-sample data set gets a buffer of only 4000 bytes.
    std::vector<unsigned char> buffer(size_t(count < perBlock ? count : perBlock) * sampleBytes);
    // The loop stops once the writer has failed, and Committed then reports the failure without
    // replacing the target.
    for (uint64_t done = 0; done < count && out.ok();) {
      const uint32_t n = uint32_t(count - done < perBlock ? count - done : perBlock);
      // On a read failure the function returns before committing, so the target is not replaced.
      if (transio_read_buffer(view, done, n, buffer.data()) != n) {
        if (problem)
          *problem = std::string(path) + ": the samples could not be read from " + view->FileName;
        return 0;
      }
      out.Bytes(buffer.data(), uint64_t(n) * sampleBytes);
      done += n;
    }
  }
  if (!Committed(file, problem)) return 0;
  if (!view) return 1;

  // After the commit, a new view is opened on the new file at dataStart, with the old dimensions
  // and type, and only then is the old view closed. If the new view cannot be opened, the old view
  // stays bound and the result is 0.
  auto* rebound = static_cast<transio_struct*>(std::calloc(1, sizeof(transio_struct)));
  if (!rebound) return 0;
  if (!transio_open(rebound, path, dataStart, view->NrOfDims, view->Dims,
                    (view->Flags & TRANSIO_TYPE_MASK) + TRANSIO_READWRITE)) {
    std::free(rebound);
    return 0;
  }
  transio_close(view);
  std::free(view);
  ctc->DataView = rebound;
  return 1;
}

void FreeCTCMemory(CTCStruct* ctc) {
  // Frees every array and closes the view. Header fields keep their values, and because each
  // pointer is nulled, calling this twice is harmless.
  if (!ctc) return;
  Release(ctc->CompressionParams);
  Release(ctc->ChannelOffsets);
  Release(ctc->ChannelScales);
  Release(ctc->NrOfTrials);
  Release(ctc->NrOfPreSamples);
  Release(ctc->NrOfPostSamples);
  Release(ctc->blockStart);
  Release(ctc->FloatData);
  Release(ctc->ShortData);
  Release(ctc->CharData);
  if (ctc->DataView) {
    transio_close(ctc->DataView);
    Release(ctc->DataView);
  }
}

void PrintCTCHeader(const CTCStruct* ctc) {
  // Prints only the first four header fields, to standard output.
  if (!ctc) return;
  std::printf("FileVersion:           %u\n", ctc->FileVersion);
  std::printf("CompressionType:       %u\n", ctc->CompressionType);
  std::printf("NrOfCompressionParams: %u\n", ctc->NrOfCompressionParams);
  std::printf("DataType:              %u\n", ctc->DataType);
}

// clang-format off
std::istream& IOSReadULong(std::istream& in, unsigned int* v, unsigned int n) { return in.read(reinterpret_cast<char*>(v), std::streamsize(n) * 4); }
// Each of these reads n elements as raw bytes in native byte order (4, 2 or 1 byte each). A short
// read shows in the stream's state.
std::istream& IOSReadLong(std::istream& in, int* v, unsigned int n) { return in.read(reinterpret_cast<char*>(v), std::streamsize(n) * 4); }
std::istream& IOSReadFloat(std::istream& in, float* v, unsigned int n) { return in.read(reinterpret_cast<char*>(v), std::streamsize(n) * 4); }
std::istream& IOSReadShort(std::istream& in, short* v, unsigned int n) { return in.read(reinterpret_cast<char*>(v), std::streamsize(n) * 2); }
std::istream& IOSReadChar(std::istream& in, signed char* v, unsigned int n) { return in.read(reinterpret_cast<char*>(v), std::streamsize(n)); }
// clang-format on

// ---------------------------------------------------------------------------------------
// Sample access

namespace {

// One channel's run of samples: element idx, idx + stride, ...
struct SampleRun {
  uint64_t idx;
  uint64_t stride;
  uint32_t count;
  // ChannelRun and ConditionRun refuse a count of 0, so count - 1 never wraps here.
  uint64_t Last() const { return idx + (count - 1) * stride; }
};

// Larger spans than this are read whole and gathered in memory rather than one element
// per transfer; rows wider than kMaxGatherRow go element by element.
constexpr uint64_t kGatherBlockBytes = uint64_t{8} << 20;
// Example with float samples: a stride of 300,000 makes rows of 1.2 MB, above this limit, so those
// runs are read one element per transfer.
constexpr uint64_t kMaxGatherRowBytes = uint64_t{1} << 20;

template <class T>
T StoreValue(float v, float offset, float scale) {
  // The stored value is (v - offset) / scale, the inverse of the read side's stored × scale +
  // offset. Example: int16 with offset 0 and scale 0.01 stores 1.5 as 150, while 500 gives 50000
  // and saturates at 32767.
  const float q = (v - offset) / scale;
  if constexpr (std::is_same_v<T, float>) {
    return q;
  } else {
    // Saturate rather than wrap: a wrapped value flips the sample's sign.
    if (std::isnan(q)) return 0;
    if (q >= float(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (q <= float(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The conversion through int truncates toward zero, so 150.9 is stored as 150.
    return static_cast<T>(static_cast<int>(q));
  }
}

template <class T>
bool ViewGather(const transio_struct* view, const SampleRun& run, T* dst) {
  // A contiguous run needs a single transfer.
  if (run.stride == 1) return transio_read_buffer(view, run.idx, run.count, dst) == run.count;
  const uint64_t rowBytes = run.stride * sizeof(T);
  // Rows this wide would fill each span mostly with other channels' elements, so such runs go one
  // element per transfer.
  if (rowBytes > kMaxGatherRowBytes) {
    for (uint32_t i = 0; i < run.count; ++i)
      if (transio_read_buffer(view, run.idx + i * run.stride, 1, dst + i) != 1) return false;
    return true;
  }
  // Each block holds as many rows as fit in about 8 MiB. Example: float samples with stride 64
  // give 256-byte rows and 32768 rows per block, so a full block spans 32767 × 64 + 1 = 2,097,089
  // elements.
  const uint64_t rowsPerBlock = kGatherBlockBytes / rowBytes ? kGatherBlockBytes / rowBytes : 1;
  std::vector<T> block;
  for (uint32_t i = 0; i < run.count;) {
    const uint32_t rows = uint32_t(run.count - i < rowsPerBlock ? run.count - i : rowsPerBlock);
    const uint32_t span = uint32_t((rows - 1) * run.stride + 1);
    block.resize(span);
    if (transio_read_buffer(view, run.idx + i * run.stride, span, block.data()) != span)
      return false;
    // Of the span, only every stride-th element belongs to this run.
    for (uint32_t r = 0; r < rows; ++r) dst[i + r] = block[r * run.stride];
    i += rows;
  }
  return true;
}

// Writes values into the run. Spans are read, patched and written back, so the elements
// between the run's samples are rewritten with the bytes they already held.
template <class T>
bool ViewScatter(const transio_struct* view, const SampleRun& run, const T* src) {
  // As in ViewGather, a contiguous run is one transfer and very wide rows go element by element.
  if (run.stride == 1) return transio_write_buffer(view, run.idx, run.count, src) == run.count;
  const uint64_t rowBytes = run.stride * sizeof(T);
  if (rowBytes > kMaxGatherRowBytes) {
    for (uint32_t i = 0; i < run.count; ++i)
      if (transio_write_buffer(view, run.idx + i * run.stride, 1, src + i) != 1) return false;
    return true;
  }
  const uint64_t rowsPerBlock = kGatherBlockBytes / rowBytes ? kGatherBlockBytes / rowBytes : 1;
  std::vector<T> block;
  for (uint32_t i = 0; i < run.count;) {
    const uint32_t rows = uint32_t(run.count - i < rowsPerBlock ? run.count - i : rowsPerBlock);
    const uint32_t span = uint32_t((rows - 1) * run.stride + 1);
    const uint64_t first = run.idx + i * run.stride;
    block.resize(span);
    // The span is read before it is patched, so the elements of other channels inside it are
    // written back unchanged.
    if (transio_read_buffer(view, first, span, block.data()) != span) return false;
    for (uint32_t r = 0; r < rows; ++r) block[r * run.stride] = src[i + r];
    if (transio_write_buffer(view, first, span, block.data()) != span) return false;
    i += rows;
  }
  return true;
}

template <class T>
bool GetRun(float* out, const CTCStruct* ctc, const SampleRun& run, float offset, float scale) {
  // Only CTC_FLOAT32 is stored as is. Every other type, CTC_FLOAT32_SCALED included, is converted
  // on read as stored × scale + offset.
  const bool raw = ctc->DataType == CTC_FLOAT32;
  if (ctc->DataView) {
    // The caller's array is filled only once every transfer has succeeded.
    std::unique_ptr<T[]> stored(new (std::nothrow) T[run.count]);
    // A failed transfer returns false before out is touched.
    if (!stored || !ViewGather(ctc->DataView, run, stored.get())) return false;
    for (uint32_t i = 0; i < run.count; ++i)
      out[i] = raw ? float(stored[i]) : float(stored[i]) * scale + offset;
    return true;
  }
  // A loaded array is read directly, stepping by the run's stride.
  const T* data = static_cast<const T*>(MemoryData(ctc));
  for (uint32_t i = 0; i < run.count; ++i) {
    const T v = data[run.idx + i * run.stride];
    out[i] = raw ? float(v) : float(v) * scale + offset;
  }
  return true;
}

template <class T>
bool SetRun(const float* in, CTCStruct* ctc, const SampleRun& run, float offset, float scale) {
  const bool raw = ctc->DataType == CTC_FLOAT32;
  // Raw floats are stored unchanged; every other type goes through StoreValue with the channel's
  // offset and scale.
  auto store = [&](float v) -> T { return raw ? T(v) : StoreValue<T>(v, offset, scale); };
  if (ctc->DataView) {
    // All values are converted first, then written in one scatter over the view.
    std::unique_ptr<T[]> stored(new (std::nothrow) T[run.count]);
    if (!stored) return false;
    for (uint32_t i = 0; i < run.count; ++i) stored[i] = store(in[i]);
    return ViewScatter(ctc->DataView, run, stored.get());
  }
  T* data = static_cast<T*>(MemoryData(ctc));
  for (uint32_t i = 0; i < run.count; ++i) data[run.idx + i * run.stride] = store(in[i]);
  return true;
}

// The checks common to every sample function after the addressing ones: sample type, the
// arrays the data set needs and the run lying inside its data block.
bool SampleStorageOk(const CTCStruct* ctc, unsigned channel, const SampleRun& run, float* offset,
                     float* scale) {
  const unsigned type = ctc->DataType;
  // Every sample function needs a known sample type, and either an open view or a loaded array.
  if (SampleBytes(type) == 0 || (!ctc->DataView && !MemoryData(ctc))) {
    ErrorLine("Unsupported Datatype.");
    return false;
  }
  *offset = 0.0f, *scale = 1.0f;
  if (type >= 3) {
    // Scaled types cannot be converted without both per-channel arrays. Unscaled types keep offset
    // 0 and scale 1.
    if (!ctc->ChannelOffsets || !ctc->ChannelScales) return false;
    *offset = ctc->ChannelOffsets[channel], *scale = ctc->ChannelScales[channel];
  }
  uint64_t count;
  // The run's last element must lie inside the data block and, for a view, inside the view.
  if (!CTCElementCount(ctc, &count) || run.Last() >= count) return false;
  if (const transio_struct* view = ctc->DataView) {
    if (!(view->Flags & TRANSIO_OPEN) || (view->Flags & TRANSIO_TYPE_MASK) != ViewTypeCode(type) ||
        run.Last() >= view->NrOfElements)
      return false;
  }
  return true;
}

bool ChannelRun(const CTCStruct* ctc, unsigned channel, unsigned first, unsigned count,
                SampleRun* run) {
  // A count of 0 and an empty data set (FileVersion 0) are refused.
  if (count == 0 || ctc->FileVersion == 0) return false;
  // first + count is computed in 64 bits, so a large first cannot wrap past the check.
  if (channel >= ctc->NrOfChannels || uint64_t(first) + count > ctc->NrOfSamples) return false;
  // Example with 4 channels and 1000 samples, channel 2, first 10: channel-major gives idx 2010
  // with stride 1, and time-major gives idx 42 with stride 4.
  if (ctc->SampleOrdering == CTC_CHANNEL_MAJOR) {
    *run = {uint64_t(channel) * ctc->NrOfSamples + first, 1, count};
  } else if (ctc->SampleOrdering == CTC_TIME_MAJOR) {
    *run = {uint64_t(first) * ctc->NrOfChannels + channel, ctc->NrOfChannels, count};
  } else {
    ErrorLine("Unsupported SampleOrdering for this function.");
    return false;
  }
  return true;
}

bool ConditionRun(const CTCStruct* ctc, unsigned condition, long trial, unsigned channel,
                  long start, unsigned count, SampleRun* run) {
  // start is counted from the end of the pre-samples, so s = pre + start, and start may be as low
  // as -pre.
  if (count == 0 || ctc->FileVersion == 0) return false;
  if (channel >= ctc->NrOfChannels || condition >= ctc->NrOfConditions) return false;
  if (!HasConditionArrays(ctc) || !ctc->blockStart) return false;
  const int64_t pre = ctc->NrOfPreSamples[condition];
  const int64_t length = pre + ctc->NrOfPostSamples[condition];
  const int64_t trials = ctc->NrOfTrials[condition] ? ctc->NrOfTrials[condition] : 1;
  int64_t s, end;
  // Example: 100 pre- and 200 post-samples, start -50 and count 100 give s = 50 and end = 150,
  // which is within 300. A start of -150 gives s = -50 and is refused below.
  if (__builtin_add_overflow(pre, int64_t(start), &s) ||
      __builtin_add_overflow(s, int64_t(count), &end) || end > length)
    return false;
  if (s < 0 || trial < 0 || trial >= trials) return false;
  // B is the condition's block start, C the channel count, L the trial length and T the number of
  // trials.
  const uint64_t B = ctc->blockStart[condition], C = ctc->NrOfChannels, L = uint64_t(length),
                 T = uint64_t(trials), t = uint64_t(trial), c = channel, u = uint64_t(s);
  // The four layouts differ only in which axis is innermost, which gives strides of 1, C, T and C
  // × T.
  switch (ctc->SampleOrdering) {
    case CTC_TRIAL_CHANNEL_TIME:
      *run = {B + t * C * L + c * L + u, 1, count};
      break;
    case CTC_TRIAL_TIME_CHANNEL:
      *run = {B + t * C * L + u * C + c, C, count};
      break;
    case CTC_CHANNEL_TIME_TRIAL:
      *run = {B + c * L * T + u * T + t, T, count};
      break;
    case CTC_TIME_CHANNEL_TRIAL:
      *run = {B + u * C * T + c * T + t, C * T, count};
      break;
    default:
      ErrorLine("Unsupported SampleOrdering for this function.");
      return false;
  }
  return true;
}

// Calls f with a value of the stored sample type of the data set.
template <class F>
bool WithStoredType(unsigned dataType, F&& f) {
  // The argument only carries the stored type, so the generic lambda is instantiated once per
  // sample type.
  switch (dataType) {
    case CTC_INT16_SCALED:
      return f(short{});
    case CTC_INT8_SCALED:
      return f(static_cast<signed char>(0));
    default:
      return f(float{});
  }
}

// Returns run.count on success and 0 on any failure, including a null output array.
unsigned GetSamples(float* out, const CTCStruct* ctc, unsigned channel, const SampleRun& run) {
  float offset, scale;
  if (!SampleStorageOk(ctc, channel, run, &offset, &scale) || !out) return 0;
  const bool ok = WithStoredType(ctc->DataType, [&](auto stored) {
    return GetRun<decltype(stored)>(out, ctc, run, offset, scale);
  });
  return ok ? run.count : 0;
}

unsigned SetSamples(const float* in, CTCStruct* ctc, unsigned channel, const SampleRun& run) {
  float offset, scale;
  if (!SampleStorageOk(ctc, channel, run, &offset, &scale) || !in) return 0;
  const bool ok = WithStoredType(ctc->DataType, [&](auto stored) {
    return SetRun<decltype(stored)>(in, ctc, run, offset, scale);
  });
  return ok ? run.count : 0;
}

}  // namespace

// out must hold count floats. Returns count, or 0 when the channel, the range or the data set is
// refused.
unsigned int GetChannelSamples(float* out, CTCStruct* ctc, unsigned int channel, unsigned int first,
                               unsigned int count) {
  SampleRun run;
  if (!ctc || !ChannelRun(ctc, channel, first, count, &run)) return 0;
  return GetSamples(out, ctc, channel, run);
}

unsigned int SetChannelSamples(const float* in, CTCStruct* ctc, unsigned int channel,
                               unsigned int first, unsigned int count) {
  SampleRun run;
  if (!ctc || !ChannelRun(ctc, channel, first, count, &run)) return 0;
  return SetSamples(in, ctc, channel, run);
}

// trial and start are signed, so start can reach back into the pre-samples down to
// -NrOfPreSamples.
unsigned int GetConditionChannelSamples(float* out, CTCStruct* ctc, unsigned int condition,
                                        long trial, unsigned int channel, long start,
                                        unsigned int count) {
  SampleRun run;
  if (!ctc || !ConditionRun(ctc, condition, trial, channel, start, count, &run)) return 0;
  return GetSamples(out, ctc, channel, run);
}

// Values are converted to the stored type, saturating for the integer types, before they reach
// memory or the file.
unsigned int SetConditionChannelSamples(const float* in, CTCStruct* ctc, unsigned int condition,
                                        long trial, unsigned int channel, long start,
                                        unsigned int count) {
  SampleRun run;
  if (!ctc || !ConditionRun(ctc, condition, trial, channel, start, count, &run)) return 0;
  return SetSamples(in, ctc, channel, run);
}

// ---------------------------------------------------------------------------------------
// TFD tensor files

namespace {

// 655360 / 4 = 163840 floats of zeros per write.
constexpr size_t kZeroBufferFloats = kCopyBufferBytes / sizeof(float);

// Elements of one tensor; false when the shape is empty or all tensors together would
// hold 2^32 floats or more.
bool TensorElements(uint64_t channels, uint64_t dimA, uint64_t frequencies, uint64_t dimC,
                    uint64_t* elements) {
  uint64_t n, total;
  // Example: 2 channels with DimA 4, 50 frequencies and DimC 500 give 100,000 elements per tensor
  // and 400,000 in all, below 2^32.
  if (channels == 0 || dimA == 0 || frequencies == 0 || dimC == 0) return false;
  if (MulOverflows(dimA, frequencies, &n) || MulOverflows(n, dimC, &n) ||
      MulOverflows(n, 2 * channels, &total) || total >= kMaxBlockElements)
    return false;
  *elements = n;
  return true;
}

// Opens record 0 on the file and derives the other views from it; fills tfd->Tensors.
bool BindTensorViews(TFDStruct* tfd, const char* path, uint64_t dataStart, uint64_t elements) {
  // There are two views per channel, parts A and B.
  const uint64_t views = 2 * uint64_t(tfd->NrOfChannels);
  auto* records = static_cast<transio_struct*>(std::calloc(views, sizeof(transio_struct)));
  auto* tensors =
      static_cast<TFDTensorStruct*>(std::calloc(tfd->NrOfChannels, sizeof(TFDTensorStruct)));
  const uint32_t dims[3] = {tfd->DimC, tfd->NrOfFrequencies, tfd->DimA};
  // If either allocation or the open fails, both arrays are freed and tfd->Tensors stays unset.
  if (!records || !tensors ||
      !transio_open(&records[0], path, dataStart, 3, dims, TRANSIO_FLOAT + TRANSIO_READWRITE)) {
    std::free(records);
    std::free(tensors);
    return false;
  }
  // Each other view is a copy of record 0, sharing its stream, placed at dataStart + k × elements
  // × 4, in the file order channel 0 A, channel 0 B, channel 1 A, and so on.
  for (uint64_t k = 1; k < views; ++k) {
    records[k] = records[0];
    records[k].DataOffset = dataStart + k * elements * sizeof(float);
  }
  for (uint32_t i = 0; i < tfd->NrOfChannels; ++i) {
    // Channel i's parts are views 2i and 2i + 1.
    tensors[i].PartA = &records[2 * i];
    tensors[i].PartB = &records[2 * i + 1];
  }
  tfd->Tensors = tensors;
  return true;
}

void WriteTFDHeader(FileWriter& out, const TFDStruct& t) {
  // Fields go out in the order ReadTFD reads them; names are cut to 511 characters.
  out.Value(t.Version);
  out.Name(t.Name1);
  out.Name(t.Name2);
  out.Value(t.NrOfChannels);
  out.Bytes(t.ChannelList, uint64_t(t.NrOfChannels) * 4);
  out.Value(t.DimA);
  out.Value(t.NrOfFrequencies);
  out.Bytes(t.Frequencies, uint64_t(t.NrOfFrequencies) * 4);
  out.Value(t.DimC);
  out.Value(t.Value1);
  out.Value(t.Value2);
  out.Value(t.Value3);
  out.Value(t.NrOfExtras);
  if (t.NrOfExtras) out.Bytes(t.Extras, uint64_t(t.NrOfExtras) * 4);
}

}  // namespace

TFDStruct* CreateTFD(const char* path, const char* name1, const char* name2,
                     unsigned int nrOfChannels, const unsigned int* channelList, unsigned int dimA,
                     unsigned int nrOfFrequencies, const float* frequencies, unsigned int dimC,
                     float value1, float value2, float value3, unsigned int nrOfExtras,
                     const unsigned int* extras, std::string* problem) {
  uint64_t elements;
  // Everything is validated before anything is allocated. TensorElements also refuses an empty
  // shape or too many elements.
  if (!path || !channelList || !frequencies || (nrOfExtras && !extras) ||
      !TensorElements(nrOfChannels, dimA, nrOfFrequencies, dimC, &elements))
    return nullptr;
  auto* tfd = static_cast<TFDStruct*>(std::calloc(1, sizeof(TFDStruct)));
  if (!tfd) return nullptr;
  bool ok = false;
  // On any early return, FreeTFD releases whatever has been allocated, including the struct
  // itself.
  ScopeExit cleanup{[&] {
    if (!ok) FreeTFD(&tfd, 0);
  }};
  tfd->Version = 1;
  BoundedCopy(tfd->Name1, sizeof tfd->Name1, name1);
  BoundedCopy(tfd->Name2, sizeof tfd->Name2, name2);
  tfd->NrOfChannels = nrOfChannels;
  tfd->DimA = dimA;
  tfd->NrOfFrequencies = nrOfFrequencies;
  tfd->DimC = dimC;
  tfd->Value1 = value1, tfd->Value2 = value2, tfd->Value3 = value3;
  tfd->NrOfExtras = nrOfExtras;
  if (!(tfd->ChannelList = AllocArray<unsigned int>(nrOfChannels)) ||
      !(tfd->Frequencies = AllocArray<float>(nrOfFrequencies)) ||
      (nrOfExtras && !(tfd->Extras = AllocArray<unsigned int>(nrOfExtras))))
    return nullptr;
  std::memcpy(tfd->ChannelList, channelList, size_t(nrOfChannels) * 4);
  std::memcpy(tfd->Frequencies, frequencies, size_t(nrOfFrequencies) * 4);
  if (nrOfExtras) std::memcpy(tfd->Extras, extras, size_t(nrOfExtras) * 4);

  std::vector<float> zeros(kZeroBufferFloats, 0.0f);
  zr::WholeFile file(path);
  if (!Opened(file, problem)) return nullptr;
  FileWriter out(file.stream());
  WriteTFDHeader(out, *tfd);
  const uint64_t dataStart = out.Written();
  // Example: 400,000 floats are written as 163840, 163840 and 72320. The loop stops after the
  // first failure.
  for (uint64_t left = 2 * uint64_t(nrOfChannels) * elements; left > 0 && out.ok();) {
    const uint64_t n = left > kZeroBufferFloats ? kZeroBufferFloats : left;
    out.Bytes(zeros.data(), n * sizeof(float));
    left -= n;
  }
  if (!Committed(file, problem)) return nullptr;
  // Views are opened only after the commit, so they bind the committed file at the path.
  if (!BindTensorViews(tfd, path, dataStart, elements)) return nullptr;
  ok = true;
  return tfd;
}

TFDStruct* ReadTFD(const char* path) {
  FilePtr file = OpenFile(path, "rb");
  uint64_t fileSize;
  if (!file || !FileSize(file.get(), &fileSize)) return nullptr;
  FileReader in(file.get(), fileSize);
  uint32_t version;
  // Only version 1 is read; the struct is allocated only after this check.
  if (!in.Value(version) || version != 1) return nullptr;

  auto* tfd = static_cast<TFDStruct*>(std::calloc(1, sizeof(TFDStruct)));
  if (!tfd) return nullptr;
  bool ok = false;
  ScopeExit cleanup{[&] {
    if (!ok) FreeTFD(&tfd, 0);
  }};
  tfd->Version = version;
  if (!in.Name(tfd->Name1) || !in.Name(tfd->Name2) || !in.Value(tfd->NrOfChannels)) return nullptr;
  const uint32_t channels = tfd->NrOfChannels;
  // A file with no channels is refused; every count is checked with Holds before it sizes an
  // allocation.
  if (channels == 0 || !in.Holds(channels, 4) ||
      !(tfd->ChannelList = AllocArray<unsigned int>(channels)) ||
      !in.Bytes(tfd->ChannelList, uint64_t(channels) * 4))
    return nullptr;
  if (!in.Value(tfd->DimA) || !in.Value(tfd->NrOfFrequencies)) return nullptr;
  const uint32_t frequencies = tfd->NrOfFrequencies;
  if (!in.Holds(frequencies, 4) || !(tfd->Frequencies = AllocArray<float>(frequencies)) ||
      !in.Bytes(tfd->Frequencies, uint64_t(frequencies) * 4))
    return nullptr;
  if (!in.Value(tfd->DimC) || !in.Value(tfd->Value1) || !in.Value(tfd->Value2) ||
      !in.Value(tfd->Value3) || !in.Value(tfd->NrOfExtras))
    return nullptr;
  if (const uint32_t extras = tfd->NrOfExtras) {
    if (!in.Holds(extras, 4) || !(tfd->Extras = AllocArray<unsigned int>(extras)) ||
        !in.Bytes(tfd->Extras, uint64_t(extras) * 4))
      return nullptr;
  }
  uint64_t elements;
  // The file must hold both parts of every channel's tensor after the header, or nothing is bound.
  if (!TensorElements(channels, tfd->DimA, frequencies, tfd->DimC, &elements) ||
      !in.Holds(2 * uint64_t(channels) * elements, sizeof(float)))
    return nullptr;
  const uint64_t dataStart = in.Position();
  // The read stream is closed before the views open the file on their own shared stream.
  file.reset();
  if (!BindTensorViews(tfd, path, dataStart, elements)) return nullptr;
  ok = true;
  return tfd;
}

int WriteTFD(TFDStruct* tfd, const char* path, std::string* problem) {
  if (!tfd || !path || !tfd->Tensors || !tfd->Tensors[0].PartA || !tfd->ChannelList ||
      !tfd->Frequencies || (tfd->NrOfExtras && !tfd->Extras))
    return 0;
  // The target is truncated before the copy, which would destroy the source.
  if (IsSameFile(tfd->Tensors[0].PartA->Stream, path)) return 0;
  zr::WholeFile file(path);
  if (!Opened(file, problem)) return 0;
  FileWriter out(file.stream());
  WriteTFDHeader(out, *tfd);
  // Only one channel's pair is loaded at a time, so at most two tensors are held in memory.
  for (uint32_t i = 0; i < tfd->NrOfChannels && out.ok(); ++i) {
    TFDTensorStruct* t = &tfd->Tensors[i];
    if (!TFDReadTensor(t)) {
      if (problem) *problem = std::string(path) + ": the tensors could not be read";
      return 0;
    }
    const uint64_t bytes = t->PartA->NrOfElements * sizeof(float);
    out.Bytes(t->DataA, bytes);
    out.Bytes(t->DataB, bytes);
    // Each pair is freed once written, so after the loop no tensor buffers are held.
    TFDFreeTensor(t);
  }
  if (!Committed(file, problem)) return 0;
  // The new file is read back and its contents are moved into the caller's struct, so the caller's
  // pointer stays valid and now refers to the new file. If the read fails, tfd stays bound to the
  // old file and the result is 0.
  TFDStruct* fresh = ReadTFD(path);
  if (!fresh) return 0;
  FreeTFD(&tfd, 1);
  *tfd = *fresh;
  std::free(fresh);
  return 1;
}

void FreeTFD(TFDStruct** tfdp, unsigned int keepStruct) {
  if (!tfdp || !*tfdp) return;
  TFDStruct* tfd = *tfdp;
  Release(tfd->Extras);
  Release(tfd->Frequencies);
  Release(tfd->ChannelList);
  // All views share record 0's stream, so closing record 0 closes the file for every view. The
  // records form one block, freed through its first element.
  if (tfd->Tensors && tfd->Tensors[0].PartA) {
    transio_struct* records = tfd->Tensors[0].PartA;
    transio_close(records);
    std::free(records);
  }
  Release(tfd->Tensors);
  // With keepStruct 1 the struct stays allocated, with its arrays nulled, which is how WriteTFD
  // reuses it.
  if (keepStruct != 1) {
    std::free(tfd);
    *tfdp = nullptr;
  }
}

int TFDReadTensor(TFDTensorStruct* t) {
  if (!t || !t->PartA || !t->PartB) return 0;
  // Buffers loaded earlier are released first, so a reload does not keep them.
  TFDFreeTensor(t);
  const uint32_t n = uint32_t(t->PartA->NrOfElements);
  float* a = AllocArray<float>(n);
  float* b = AllocArray<float>(n);
  // Both parts are kept or neither is; on failure DataA and DataB stay null.
  if (!a || !b || transio_read_buffer(t->PartA, 0, n, a) != n ||
      transio_read_buffer(t->PartB, 0, n, b) != n) {
    std::free(a);
    std::free(b);
    return 0;
  }
  t->DataA = a;
  t->DataB = b;
  return 1;
}

int TFDWriteTensor(TFDTensorStruct* t) {
  // Writes both loaded buffers back over their parts in the file.
  if (!t || !t->PartA || !t->PartB || !t->DataA || !t->DataB) return 0;
  const uint32_t n = uint32_t(t->PartA->NrOfElements);
  return transio_write_buffer(t->PartA, 0, n, t->DataA) == n &&
         transio_write_buffer(t->PartB, 0, n, t->DataB) == n;
}

void TFDFreeTensor(TFDTensorStruct* t) {
  if (!t) return;
  Release(t->DataA);
  Release(t->DataB);
}

// ---------------------------------------------------------------------------------------
// CVX files

namespace {

uint64_t MatrixElements(const CVXStruct* cvx) {
  // With at most 65535 channels, the product (at most about 4.29 billion) fits easily in 64 bits.
  return uint64_t(cvx->NrOfChannels) * cvx->NrOfChannels;
}

}  // namespace

CVXStruct* CreateCVX(const char* name1, const char* name2, unsigned int nrOfChannels,
                     unsigned int valueA, unsigned int nrOfItemsB, unsigned int nrOfItemsC) {
  if (nrOfChannels > CVX_MAX_CHANNELS) return nullptr;
  auto* cvx = static_cast<CVXStruct*>(std::calloc(1, sizeof(CVXStruct)));
  if (!cvx) return nullptr;
  cvx->Version = 1;
  BoundedCopy(cvx->Name1, sizeof cvx->Name1, name1);
  BoundedCopy(cvx->Name2, sizeof cvx->Name2, name2);
  cvx->NrOfChannels = nrOfChannels;
  cvx->ValueA = valueA;
  cvx->NrOfItemsB = nrOfItemsB;
  cvx->NrOfItemsC = nrOfItemsC;
  // New data sets start with these settings: 1, 0, 1.0 and 1000.0.
  cvx->Setting1 = 1, cvx->Setting2 = 0, cvx->Setting3 = 1.0f, cvx->Setting4 = 1000.0f;
  const uint64_t matrix = MatrixElements(cvx);
  // Zeroed, so that an array the caller leaves unfilled never writes stale heap bytes.
  bool ok = (cvx->ChannelList = AllocZeroed<unsigned int>(nrOfChannels)) &&
            (!nrOfItemsB || (cvx->ItemsB = AllocZeroed<unsigned int>(nrOfItemsB))) &&
            (!nrOfItemsC || (cvx->ItemsC = AllocZeroed<unsigned int>(nrOfItemsC)));
  // A nonzero NrOfItemsB means two matrices; otherwise there is one.
  if (ok && nrOfItemsB)
    ok = (cvx->ChannelMatrix1 = AllocZeroed<double>(matrix)) &&
         (cvx->ChannelMatrix2 = AllocZeroed<double>(matrix));
  else if (ok)
    ok = (cvx->ChannelMatrix = AllocZeroed<double>(matrix)) != nullptr;
  // FreeCVX releases whatever was allocated before the failure, since free on null does nothing.
  if (!ok) FreeCVX(&cvx);
  return ok ? cvx : nullptr;
}

CVXStruct* ReadCVX(const char* path) {
  FilePtr file = OpenFile(path, "rb");
  uint64_t fileSize;
  if (!file || !FileSize(file.get(), &fileSize)) return nullptr;
  FileReader in(file.get(), fileSize);
  uint32_t version;
  if (!in.Value(version) || version != 1) return nullptr;
  auto* cvx = static_cast<CVXStruct*>(std::calloc(1, sizeof(CVXStruct)));
  if (!cvx) return nullptr;
  bool ok = false;
  ScopeExit cleanup{[&] {
    if (!ok) FreeCVX(&cvx);
  }};
  cvx->Version = version;
  auto list = [&](unsigned int*& dst, uint32_t n) {
    // Checks the count against the file before allocating, then reads n 4-byte items.
    return in.Holds(n, 4) && (dst = AllocArray<unsigned int>(n)) && in.Bytes(dst, uint64_t(n) * 4);
  };
  if (!in.Name(cvx->Name1) || !in.Name(cvx->Name2) || !in.Value(cvx->NrOfChannels) ||
      cvx->NrOfChannels > CVX_MAX_CHANNELS || !list(cvx->ChannelList, cvx->NrOfChannels))
    return nullptr;
  if (!in.Value(cvx->ValueA) || !in.Value(cvx->NrOfItemsB) ||
      (cvx->NrOfItemsB && !list(cvx->ItemsB, cvx->NrOfItemsB)))
    return nullptr;
  if (!in.Value(cvx->Setting1) || !in.Value(cvx->Setting2) || !in.Value(cvx->Setting3) ||
      !in.Value(cvx->Setting4) || !in.Value(cvx->NrOfItemsC) ||
      (cvx->NrOfItemsC && !list(cvx->ItemsC, cvx->NrOfItemsC)))
    return nullptr;
  const uint64_t matrix = MatrixElements(cvx);
  auto read = [&](double*& dst) {
    return (dst = AllocArray<double>(matrix)) && in.Bytes(dst, matrix * sizeof(double));
  };
  // The file must hold every matrix before any of them is allocated: 2 × C × C doubles with
  // NrOfItemsB, otherwise C × C.
  if (!in.Holds(cvx->NrOfItemsB ? 2 * matrix : matrix, sizeof(double))) return nullptr;
  if (cvx->NrOfItemsB ? !(read(cvx->ChannelMatrix1) && read(cvx->ChannelMatrix2))
                      : !read(cvx->ChannelMatrix))
    return nullptr;
  ok = true;
  return cvx;
}

int WriteCVX(const CVXStruct* cvx, const char* path, std::string* problem) {
  // Every check runs before the target is opened, so a refused call leaves any existing file
  // unchanged.
  if (!cvx || !path || cvx->Version != 1 || cvx->NrOfChannels > CVX_MAX_CHANNELS) return 0;
  if ((cvx->NrOfChannels && !cvx->ChannelList) || (cvx->NrOfItemsB && !cvx->ItemsB) ||
      (cvx->NrOfItemsC && !cvx->ItemsC))
    return 0;
  if (cvx->NrOfItemsB ? !cvx->ChannelMatrix1 || !cvx->ChannelMatrix2 : !cvx->ChannelMatrix)
    return 0;
  zr::WholeFile file(path);
  if (!Opened(file, problem)) return 0;
  FileWriter out(file.stream());
  out.Value(cvx->Version);
  out.Name(cvx->Name1);
  out.Name(cvx->Name2);
  out.Value(cvx->NrOfChannels);
  out.Bytes(cvx->ChannelList, uint64_t(cvx->NrOfChannels) * 4);
  out.Value(cvx->ValueA);
  out.Value(cvx->NrOfItemsB);
  if (cvx->NrOfItemsB) out.Bytes(cvx->ItemsB, uint64_t(cvx->NrOfItemsB) * 4);
  out.Value(cvx->Setting1);
  out.Value(cvx->Setting2);
  out.Value(cvx->Setting3);
  out.Value(cvx->Setting4);
  out.Value(cvx->NrOfItemsC);
  if (cvx->NrOfItemsC) out.Bytes(cvx->ItemsC, uint64_t(cvx->NrOfItemsC) * 4);
  // Example: 100 channels give 10,000 doubles, i.e. 80,000 bytes per matrix.
  const uint64_t matrixBytes = MatrixElements(cvx) * sizeof(double);
  if (cvx->NrOfItemsB) {
    out.Bytes(cvx->ChannelMatrix1, matrixBytes);
    out.Bytes(cvx->ChannelMatrix2, matrixBytes);
  } else {
    out.Bytes(cvx->ChannelMatrix, matrixBytes);
  }
  return Committed(file, problem);
}

void FreeCVX(CVXStruct** cvxp) {
  if (!cvxp || !*cvxp) return;
  CVXStruct* cvx = *cvxp;
  // free on null does nothing, so absent arrays need no check. The caller's pointer is not reset.
  std::free(cvx->ChannelList);
  std::free(cvx->ItemsB);
  std::free(cvx->ItemsC);
  std::free(cvx->ChannelMatrix);
  std::free(cvx->ChannelMatrix1);
  std::free(cvx->ChannelMatrix2);
  std::free(cvx);
}
