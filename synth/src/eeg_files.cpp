// Files of a synthetic EEG recording: two CTC files and the truth as JSON.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ctc_writer.h"
#include "emegfiles/ctc.h"
#include "json_file.h"
#include "synth/eeg.h"

namespace zr::synth {

namespace {

// Keeps int16 values clear of the extremes, which readers may take for saturated samples.
constexpr double kInt16Peak = 32000.0;

// Owns one CTCStruct. The struct is zeroed first, so any pointer WriteCtc never sets is null when
// the destructor passes the struct to FreeCTCMemory, even if an exception ends the writing early.
// Copies are deleted because two copies would hand the same buffers to FreeCTCMemory twice.
struct CtcData {
  CTCStruct ctc;
  CtcData() { std::memset(&ctc, 0, sizeof ctc); }
  ~CtcData() { FreeCTCMemory(&ctc); }
  CtcData(const CtcData&) = delete;
  CtcData& operator=(const CtcData&) = delete;
};

template <class T>
T* Allocate(size_t n) {
  // At least one element is asked for, so n == 0 never reaches malloc(0), which may return null
  // and would be mistaken for a failure. A real failure throws std::bad_alloc, so callers never
  // store a null pointer.
  T* p = static_cast<T*>(std::malloc(std::max<size_t>(n, 1) * sizeof(T)));
  if (!p) throw std::bad_alloc();
  return p;
}

// One scale for all channels: the largest magnitude maps to kInt16Peak.
float Int16Scale(const std::vector<float>& values) {
  float peak = 0.0f;
  for (float v : values) peak = std::max(peak, std::abs(v));
  // Example: a peak of 64 uV gives a scale of 0.002, so 64 is stored as 32000. All-zero data gets
  // a scale of 1, so the division in WriteCtc never divides by zero.
  return peak > 0.0f ? float(peak / kInt16Peak) : 1.0f;
}

// Gathers the settings, the layout of both CTC files and every generated truth series into one
// document. Each layout value appears twice, as a readable name and as the CTC constant, chosen by
// the same conditions WriteCtc uses.
nlohmann::json TruthJson(const EegRecording& r, const EegFileNames& names, SampleType type,
                         SampleOrder order) {
  const EegSettings& s = r.settings;
  const EegTruth& t = r.truth;
  using nlohmann::json;
  // Keeps only the final path component, so the JSON records the sibling files without their
  // directories.
  const auto file_name = [](const std::string& p) {
    return std::filesystem::path(p).filename().string();
  };
  json j;
  j["generator"] = "zrsynth eeg";
  j["files"] = {{"recording", file_name(names.recording)}, {"clean", file_name(names.clean)}};
  j["layout"] = {
      {"data_type", type == SampleType::kFloat32 ? "float32" : "int16"},
      {"ctc_data_type", type == SampleType::kFloat32 ? CTC_FLOAT32 : CTC_INT16_SCALED},
      {"sample_ordering", order == SampleOrder::kChannelMajor ? "channel-major" : "time-major"},
      {"ctc_sample_ordering",
       order == SampleOrder::kChannelMajor ? CTC_CHANNEL_MAJOR : CTC_TIME_MAJOR},
      {"channels", s.channels},
      {"samples", r.samples},
      {"sampling_rate_hz", s.rate_hz},
      {"unit", "uV"},
      {"time_unit", "samples from 0; sample i lies at i / sampling_rate_hz s"}};
  j["parameters"] = {{"channels", s.channels},
                     {"rate_hz", s.rate_hz},
                     {"seconds", s.seconds},
                     {"mode", AcquisitionName(s.acquisition)},
                     {"slices", s.slices},
                     {"tr_ms", s.tr_ms},
                     {"gap_ms", s.gap_ms},
                     {"lead_in_ms", s.lead_in_ms},
                     {"lead_out_ms", s.lead_out_ms},
                     {"clock_ppm", s.clock_ppm},
                     {"jitter_samples", s.jitter_samples},
                     {"gradient_uv", s.gradient_uv},
                     {"heart", s.heart},
                     {"heart_bpm", s.heart_bpm},
                     {"pulse_uv", s.pulse_uv},
                     {"eeg_uv", s.eeg_uv},
                     {"alpha_uv", s.alpha_uv},
                     {"alpha_hz", s.alpha_hz},
                     {"seed", s.seed}};
  // Example: tr_ms 2000, gap_ms 400 and 32 slices give a slice period of 50 ms.
  j["gradient"] = {{"mode", AcquisitionName(s.acquisition)},
                   {"volumes", t.volumes},
                   {"slices_per_volume", s.slices},
                   {"slice_period_ms", (s.tr_ms - s.gap_ms) / s.slices},
                   {"slice_period_samples", t.slice_period_samples},
                   {"volume_period_samples", t.volume_period_samples},
                   {"slice_active_ms", t.slice_active_ms},
                   {"lead_out_ms", t.lead_out_ms},
                   {"channel_gains", t.gradient_gains},
                   {"slice_onsets", t.slice_onsets},
                   {"volume_onsets", t.volume_onsets}};
  j["heart"] = {{"enabled", s.heart},
                {"beat_length_ms", t.beat_length_ms},
                {"channel_peaks_uv", t.pulse_gains_uv},
                {"beat_onsets", t.beat_onsets}};
  j["eeg"] = {{"pink_rms_uv", t.pink_rms_uv}, {"alpha_uv", t.alpha_uv}};
  return j;
}

}  // namespace

// The input is always channel-major, with sample i of channel ch at data[ch * samples + i],
// whatever ordering the file uses. at() gives the element's position in the file's own layout.
void WriteCtc(const std::vector<float>& data, unsigned channels, uint32_t samples, float rate,
              SampleType type, SampleOrder order, const std::string& path) {
  CtcData file;
  CTCStruct& c = file.ctc;
  c.FileVersion = 1;
  c.DataType = type == SampleType::kFloat32 ? CTC_FLOAT32 : CTC_INT16_SCALED;
  c.SampleOrdering = order == SampleOrder::kChannelMajor ? CTC_CHANNEL_MAJOR : CTC_TIME_MAJOR;
  c.NrOfChannels = channels;
  c.NrOfSamples = samples;
  c.SamplingFrequency = rate;
  // channels is widened to size_t before the multiplication, so a large channel-by-sample product
  // is not computed in 32 bits.
  const size_t count = size_t(channels) * samples;
  // Element of channel ch, sample i in the file's ordering.
  auto at = [&](unsigned ch, uint32_t i) {
    // Example: with 3 channels and 1000 samples, channel 2, sample 5 lands at 2005 in
    // channel-major order and at 5 * 3 + 2 = 17 in time-major order.
    return order == SampleOrder::kChannelMajor ? size_t(ch) * samples + i
                                               : size_t(i) * channels + ch;
  };
  if (type == SampleType::kFloat32) {
    c.FloatData = Allocate<float>(count);
    for (unsigned ch = 0; ch < channels; ++ch)
      for (uint32_t i = 0; i < samples; ++i)
        c.FloatData[at(ch, i)] = data[size_t(ch) * samples + i];
  } else {
    // Every channel gets offset 0 and the same scale, so a stored short v stands for v * scale uV.
    const float scale = Int16Scale(data);
    c.ChannelOffsets = Allocate<float>(channels);
    c.ChannelScales = Allocate<float>(channels);
    std::fill_n(c.ChannelOffsets, channels, 0.0f);
    std::fill_n(c.ChannelScales, channels, scale);
    c.ShortData = Allocate<short>(count);
    // Rounded to the nearest step, so a sample is off by half a step at most.
    for (unsigned ch = 0; ch < channels; ++ch)
      for (uint32_t i = 0; i < samples; ++i)
        c.ShortData[at(ch, i)] = short(std::lround(data[size_t(ch) * samples + i] / scale));
  }
  // The writer's own words: the error number is gone by the time it returns.
  std::string problem;
  // On failure, WriterFailure carries the library's message, or a message naming the path when the
  // library gives none.
  if (!WriteEntireCTC(&c, path.c_str(), 0, &problem))
    throw WriterFailure(problem.empty() ? path + ": the library refused the data set" : problem);
}

// Needs a name longer than ".ctc" that ends in it, so a bare ".ctc" is refused. Example: "run.ctc"
// gives "run_clean.ctc" and "run_truth.json".
EegFileNames EegFileNamesFor(const std::string& path) {
  const std::string suffix = ".ctc";
  if (path.size() <= suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix))
    throw std::invalid_argument("the recording's file name must end in .ctc: " + path);
  const std::string stem = path.substr(0, path.size() - suffix.size());
  return {path, stem + "_clean.ctc", stem + "_truth.json"};
}

// Writes the recording, then the clean signal, then the truth JSON. If any step throws, all three
// paths are removed, including files left there by an earlier run, and the exception is passed on.
EegFileNames WriteEegFiles(const EegRecording& r, const std::string& path, SampleType type,
                           SampleOrder order) {
  const EegFileNames names = EegFileNamesFor(path);
  // The rate is narrowed to float because WriteCtc takes it as float.
  const float rate = float(r.settings.rate_hz);
  try {
    WriteCtc(r.recording, r.settings.channels, r.samples, rate, type, order, names.recording);
    WriteCtc(r.clean, r.settings.channels, r.samples, rate, type, order, names.clean);
    WriteJsonFile(TruthJson(r, names, type, order), names.truth, 1);
  } catch (...) {
    // A half-written set must not pass for a complete one.
    std::error_code ignored;
    // The error_code overload of remove reports problems without throwing, so a failed cleanup
    // cannot replace the exception that is rethrown.
    for (const std::string* p : {&names.recording, &names.clean, &names.truth})
      std::filesystem::remove(*p, ignored);
    throw;
  }
  return names;
}

}  // namespace zr::synth
