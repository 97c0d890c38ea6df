// Channel-configuration (CCD) files.
#include "emegfiles/ccd.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "binary_file.h"
#include "emegfiles/ctc.h"

using namespace emegfiles;

// Copies at most one character fewer than the field holds and always terminates it, so a longer
// name is cut short instead of running past the header field.
void CCDHeader::SetCTCFileName(const char* name) {
  BoundedCopy(CTCFileName, sizeof CTCFileName, name);
}
void CCDHeader::SetPRTFileName(const char* name) {
  BoundedCopy(PRTFileName, sizeof PRTFileName, name);
}

// An unnamed channel is named after its index, padded to at least three digits: index 7 gives
// "Channel_007" and index 1234 gives "Channel_1234". Either name is cut to fit the field.
CCDChannel::CCDChannel(const char* name, int index, unsigned char type, double samplingFrequency) {
  if (name) {
    SetName(name);
  } else {
    std::snprintf(ChannelName, sizeof ChannelName, "Channel_%03d", index);
  }
  // A new channel starts marked good and not exported, coloured white (255, 255, 255), with point
  // size 3.
  Good = 1;
  Exported = 0;
  ChannelType = type;
  ChannelSamplingFrequency = samplingFrequency;
  Param342 = 0.0;
  Param350 = 1.0;
  Param384 = -1.0;
  Colour[0] = Colour[1] = Colour[2] = 255;
  PointSize = 3;
}

void CCDChannel::SetName(const char* name) {
  BoundedCopy(ChannelName, sizeof ChannelName, name);
}
void CCDChannel::SetLabel(const char* label) {
  BoundedCopy(Label, sizeof Label, label);
}

// The three outputs are assigned only after every record has been read. On any failure the
// function returns false, leaves header, channels and transformations as they were, and keeps
// nothing it allocated.
bool ReadCCD(const char* path, CCDHeader*& header, CCDChannel**& channels,
             CCDTransformation**& transformations) {
  FilePtr file = OpenFile(path, "rb");
  uint64_t fileSize;
  if (!file || !FileSize(file.get(), &fileSize)) return false;
  FileReader in(file.get(), fileSize);

  auto head = std::make_unique<CCDHeader>();
  // The header is taken as its raw bytes, so the file must match the in-memory layout of
  // CCDHeader.
  if (!in.Bytes(head.get(), sizeof(CCDHeader))) return false;
  // Byte 255 of each name is set to NUL, so a name stored without a terminator still ends inside
  // its field.
  head->CTCFileName[255] = '\0';
  head->PRTFileName[255] = '\0';
  const size_t n = head->NrOfChannels, m = head->NrOfTransformations;
  // Counts are checked against the file before anything is allocated for them.
  if (!in.Holds(n * sizeof(CCDChannel) + m * sizeof(CCDTransformation), 1)) return false;

  // While records are being read, unique_ptr owns each one, so an early return frees the records
  // read so far.
  std::vector<std::unique_ptr<CCDChannel>> channelRecords(n);
  for (auto& record : channelRecords) {
    record = std::make_unique<CCDChannel>();
    if (!in.Bytes(record.get(), sizeof(CCDChannel))) return false;
  }
  std::vector<std::unique_ptr<CCDTransformation>> transformationRecords(m);
  for (auto& record : transformationRecords) {
    record = std::make_unique<CCDTransformation>();
    if (!in.Bytes(record.get(), sizeof(CCDTransformation))) return false;
  }

  // Ownership passes to caller-owned arrays of raw pointers only now, after every read has
  // succeeded, so a partial result never escapes.
  auto channelArray = std::make_unique<CCDChannel*[]>(n);
  auto transformationArray = std::make_unique<CCDTransformation*[]>(m);
  for (size_t i = 0; i < n; ++i) channelArray[i] = channelRecords[i].release();
  for (size_t j = 0; j < m; ++j) transformationArray[j] = transformationRecords[j].release();
  header = head.release();
  channels = channelArray.release();
  transformations = transformationArray.release();
  return true;
}

// Returns an empty string when all four values are acceptable. Otherwise it names each
// out-of-range value, joined as "a", "a and b" or "a, b and c".
std::string CCDRecordingProblem(const CCDHeader& header) {
  std::vector<std::string> found;
  const auto rate = [&](double hz, const char* what) {
    // A NaN rate fails both comparisons and is reported as well.
    if (hz >= 0.0 && hz <= CTC_MAX_SAMPLING_FREQUENCY) return;
    char text[80];
    std::snprintf(text, sizeof text, "%s of %g Hz", what, hz);
    found.emplace_back(text);
  };
  const auto count = [&](uint32_t samples, const char* what) {
    // Counts above INT32_MAX are reported, for example "3000000000 samples".
    if (samples <= uint32_t{INT32_MAX}) return;
    found.push_back(std::to_string(samples) + " " + what);
  };
  rate(header.SamplingFrequency, "a sampling frequency");
  count(header.NrOfSamples, "samples");
  rate(header.ExportedSamplingFrequency, "an exported sampling frequency");
  count(header.NrOfExportedSamples, "exported samples");
  std::string text;
  // For three findings a, b and c, the loop builds "a" + ", b" + " and c".
  for (std::size_t i = 0; i < found.size(); ++i)
    text += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i];
  return text;
}

bool WriteCCD(const char* path, const CCDHeader* header, CCDChannel* const* channels,
              CCDTransformation* const* transformations, size_t nrOfChannelRecords,
              size_t nrOfTransformationRecords, std::string* problem) {
  // Every check runs before the file is opened, so a refused call leaves any existing file at the
  // path untouched.
  if (!path || !header) return false;
  const size_t n = header->NrOfChannels, m = header->NrOfTransformations;
  // The given record counts must equal the header's counts, so a header that disagrees with the
  // arrays is refused.
  if (n != nrOfChannelRecords || m != nrOfTransformationRecords) return false;
  if ((n && !channels) || (m && !transformations)) return false;
  for (size_t i = 0; i < n; ++i)
    if (!channels[i]) return false;
  for (size_t j = 0; j < m; ++j)
    if (!transformations[j]) return false;

  zr::WholeFile file(path);
  if (!Opened(file, problem)) return false;
  FileWriter out(file.stream());
  // Records are written as raw bytes, in the layout ReadCCD reads. FileWriter stops at the first
  // failure, and Committed then leaves no new file.
  out.Bytes(header, sizeof(CCDHeader));
  for (size_t i = 0; i < n; ++i) out.Bytes(channels[i], sizeof(CCDChannel));
  for (size_t j = 0; j < m; ++j) out.Bytes(transformations[j], sizeof(CCDTransformation));
  return Committed(file, problem);
}
