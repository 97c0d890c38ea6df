// Parameter files and file lists of the toolbox.
#include "paramfiles.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "displayfuncs.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "zr/host_api.h"
#include "zr/parameters.h"
#include "zr/whole_file.h"

namespace morvane {
namespace {

constexpr const char* kAcquisitionTitle = "~~~ fieldmap parameters file ~~~";
constexpr const char* kFmgTitle = "~~~ unwrapping (WFMG) parameters file ~~~";
constexpr const char* kFmgWriteFailed = "Writing of WFMG parameters to disk did not succeed.";
// Title words before the first label.
constexpr int kAcquisitionTitleWords = 5;
constexpr int kFmgTitleWords = 6;
// Labels and numbers are short; anything longer is not one of ours.
constexpr std::size_t kMaxToken = kMaxListedName;

struct fileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using filehandle = std::unique_ptr<std::FILE, fileCloser>;

// Whitespace-separated words of a text file, each read only up to a bound: a hostile file
// can neither overrun a buffer nor make a word grow without end.
class wordreader {
 public:
  explicit wordreader(const std::string& path) : file_(std::fopen(path.c_str(), "r")) {}
  bool open() const { return file_ != nullptr; }

  // The next word, or nothing at the end of the file, on a read error or when the word is
  // longer than `limit` characters.
  std::optional<std::string> next(std::size_t limit = kMaxToken) {
    if (!file_) return std::nullopt;
    int c = std::fgetc(file_.get());
    while (c != EOF && std::isspace(c)) c = std::fgetc(file_.get());
    std::string word;
    while (c != EOF && !std::isspace(c)) {
      if (word.size() == limit) return std::nullopt;
      word.push_back(static_cast<char>(c));
      c = std::fgetc(file_.get());
    }
    if (word.empty()) return std::nullopt;
    return word;
  }
  bool skip(int count) {
    for (int i = 0; i < count; ++i)
      if (!next()) return false;
    return true;
  }
  std::optional<double> number() {
    const auto word = next();
    if (!word) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(word->c_str(), &end);
    if (end != word->c_str() + word->size() || errno == ERANGE) return std::nullopt;
    return value;
  }
  std::optional<long long> integer(long long lowest, long long highest) {
    const auto word = next();
    if (!word) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(word->c_str(), &end, 10);
    if (end != word->c_str() + word->size() || errno == ERANGE || value < lowest || value > highest)
      return std::nullopt;
    return value;
  }

 private:
  filehandle file_;
};

// The shortest text of at least six significant digits (the stream's default form) that reads
// back as the same double: the default form loses digits of values such as 1 / 0.00053 * 64.
std::string exacttext(double value) {
  std::string text;
  for (int digits = 6; digits <= 17; ++digits) {
    text = formattext("%.*g", digits, value);
    if (std::strtod(text.c_str(), nullptr) == value) break;
  }
  return text;
}

// A text value that its reader takes back as one word.
bool readableword(const std::string& text, std::size_t limit) {
  if (text.empty() || text.size() > limit) return false;
  for (const char c : text)
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// The whole text written in place of the file, or nothing and the file as it was: then the log
// names the file and the system's reason after the caller's `failed` line, if any.
bool writetext(const std::string& path, const std::string& text, const char* failed = nullptr) {
  const std::string problem = zr::writeWholeFile(path, text);
  if (problem.empty()) return true;
  if (failed != nullptr) zrLogText(failed);
  zrLogText(problem.c_str());
  return false;
}

// The path the user picks in an open dialog; nothing when cancelled.
std::optional<std::string> pickfile(const char* caption, const char* filter) {
  int answer = 0;
  std::string path = displayFuncs::openfilename(caption, filter, &answer);
  if (answer < 1 || path.empty()) return std::nullopt;
  return path;
}

}  // namespace

bool writeacquisitionparamsfile(fieldmapparams* params) {
  if (params == nullptr) return false;
  zrLogText("Writing fieldmap parameters file...");
  std::string path = kAcquisitionParamsFile;
  int answer = 0;
  std::string chosen = zr::readHostText(
      [](char* text) {
        // A host that leaves the text alone keeps the usual name.
        std::snprintf(text, ZR_MAX_TEXT, "%s", kAcquisitionParamsFile);
        return zrGetSaveFileName("Please select a folder to save the parameters",
                                 kAcquisitionParamsFile, "acquisition parameters (*.txt)", text);
      },
      &answer);
  if (answer > 0 && !chosen.empty()) {
    path = std::move(chosen);
    // The dialog asks for a folder: a folder given takes the file's usual name.
    std::error_code ignored;
    if (path.back() == '/' || std::filesystem::is_directory(path, ignored))
      path = (std::filesystem::path(path) / kAcquisitionParamsFile).lexically_normal().string();
  }
  const std::string text = std::string(kAcquisitionTitle) + "\n\ndifference_in_echo_time_sec:\n" +
                           exacttext(params->echotimediff) + "\neffective_pe_bandwidth_hz:\n" +
                           exacttext(params->bandwidth) + "\nphase_encoding_direction:\n" +
                           std::to_string(params->pedir) + "\n";
  return writetext(path, text);
}

std::unique_ptr<fieldmapparams> readacquisitionparamsfile() {
  auto params = std::make_unique<fieldmapparams>();
  const auto path = pickfile("Please select the fieldmap parameters file (fieldmapparams.txt)",
                             "fieldmap parameters file (*.txt)");
  if (!path) {
    params->status = STATUS_CANCELLED;
    return params;
  }
  zrLogText("Start reading fieldmap parameters file...");
  readacquisitionparams(*path, params.get());
  return params;
}

void readacquisitionparams(const std::string& path, fieldmapparams* params) {
  if (params == nullptr) return;
  params->status = STATUS_UNREADABLE;
  wordreader in(path);
  if (!in.open() || !in.skip(kAcquisitionTitleWords + 1)) return;
  const auto echotime = in.number();
  if (!echotime || !in.skip(1)) return;
  const auto bandwidth = in.number();
  if (!bandwidth || !in.skip(1)) return;
  const auto direction = in.integer(INT_MIN, INT_MAX);
  if (!direction) return;
  params->echotimediff = *echotime;
  params->bandwidth = *bandwidth;
  params->pedir = static_cast<std::int32_t>(*direction);
  params->status = STATUS_VALID;
}

void displayFuncs::collectacquisitionparams_gui() {
  zrLogText("Collecting acquisition parameters...");
  fieldmapparams params = getAcquisitionParams();
  printAcquisitionParamsToLog(&params);
  // A cancelled dialog leaves nothing worth keeping, and the file it would overwrite may hold
  // good values.
  if (params.status == STATUS_VALID) writeacquisitionparamsfile(&params);
}

bool writefmgparamsfile(fmgparams* params) {
  if (params == nullptr) return false;
  zrLogText("Start writing WFMG parameters file...");
  if (!readableword(params->qualitymode, kMaxQualityMode) ||
      !readableword(params->maskfile, kMaxListedName) ||
      !readableword(params->crosscorrfile, kMaxListedName) ||
      !readableword(params->phaseimagename, kMaxListedName)) {
    zrLogText("A name or the quality mode is empty, holds a blank or is too long to be read back.");
    zrLogText(kFmgWriteFailed);
    return false;
  }
  std::string folder = helperTools::getfilepath(params->phaseimagename);
  if (folder == "-1") folder.clear();  // no folder: the working folder
  const std::string path = folder + kFmgParamsFile;

  std::string text = std::string(kFmgTitle) + "\n\n";
  auto pair = [&text](const char* label, const std::string& value) {
    text += std::string(label) + "\n" + value + "\n";
  };
  pair("quality_mode:", params->qualitymode);
  pair("debug_flag:", std::to_string(params->saveintermediate));
  pair("num_gaussseidel_iter:", std::to_string(params->gaussseideliterations));
  pair("thresh_on_quality_map:", std::to_string(params->thresholdquality));
  pair("template_size:", std::to_string(params->templatesize));
  pair("num_fmg_cycles:", std::to_string(params->fmgcycles));
  pair("nrpix_thickening:", std::to_string(params->thickeningpixels));
  pair("mask_file:", params->maskfile);
  pair("cross_corr_file:", params->crosscorrfile);
  pair("differential_phase_image_name:", params->phaseimagename);
  text += "\n";
  if (!writetext(path, text, kFmgWriteFailed)) return false;
  zrLogText(formattext("Wrote file %s", path.c_str()).c_str());
  return true;
}

std::unique_ptr<fmgparams> readfmgparamsfile() {
  auto params = std::make_unique<fmgparams>();
  const auto path =
      pickfile("Please select the unwrapping parameters file (unwrappingparams_fmg.txt)",
               "unwrapping parameters file (*.txt)");
  if (!path) {
    params->status = STATUS_CANCELLED;
    return params;
  }
  zrLogText("Start reading unwrapping parameters file...");
  readfmgparams(*path, params.get());
  return params;
}

void readfmgparams(const std::string& path, fmgparams* params) {
  if (params == nullptr) return;
  params->status = STATUS_UNREADABLE;
  wordreader in(path);
  if (!in.open()) return;
  for (int i = 0; i < kFmgTitleWords; ++i) {
    const auto word = in.next();
    if (!word) return;
    zrLogText(word->c_str());
  }

  fmgparams read;
  auto text = [&in](std::string& field, std::size_t limit) {
    const auto label = in.next();
    const auto value = label ? in.next(limit) : std::nullopt;
    if (!value) return false;
    field = *value;
    zrLogText(formattext("%s %s", label->c_str(), value->c_str()).c_str());
    return true;
  };
  auto integer = [&in](int& field) {
    const auto label = in.next();
    const auto value = label ? in.integer(INT_MIN, INT_MAX) : std::nullopt;
    if (!value) return false;
    field = static_cast<int>(*value);
    zrLogText(formattext("%s %i", label->c_str(), field).c_str());
    return true;
  };
  if (!text(read.qualitymode, kMaxQualityMode) || !integer(read.saveintermediate) ||
      !integer(read.gaussseideliterations) || !integer(read.thresholdquality) ||
      !integer(read.templatesize) || !integer(read.fmgcycles) || !integer(read.thickeningpixels) ||
      !text(read.maskfile, kMaxListedName) || !text(read.crosscorrfile, kMaxListedName) ||
      !text(read.phaseimagename, kMaxListedName))
    return;
  read.status = STATUS_VALID;
  *params = std::move(read);
}

bool writefilelist(std::string path, std::vector<std::string>& names) {
  std::string text = std::to_string(names.size()) + "\n";
  for (const std::string& name : names) {
    if (!readableword(name, kMaxListedName)) {
      zrLogText(formattext("The name \"%s\" cannot be listed: it is empty, holds a blank or is "
                           "longer than %zu characters.",
                           name.c_str(), kMaxListedName)
                    .c_str());
      return false;
    }
    text += name + "\n";
  }
  return writetext(path, text);
}

bool readfilelist(std::string prompt, std::vector<std::string>& names) {
  const auto path = pickfile(prompt.c_str(), "filenames list (*.txt)");
  return path && readfilelistfile(*path, names);
}

bool readfilelistfile(const std::string& path, std::vector<std::string>& names) {
  wordreader in(path);
  const auto count = in.open() ? in.integer(0, INT_MAX) : std::nullopt;
  if (!count) {
    zrLogText(formattext("Could not read the number of filenames in %s.", path.c_str()).c_str());
    return false;
  }
  zrLogText(
      formattext("Reading %s...\nNumber of filenames: %d", path.c_str(), int(*count)).c_str());
  // No reservation by the count: the file, not its first line, decides how many names exist.
  long long read = 0;
  for (; read < *count; ++read) {
    auto name = in.next(kMaxListedName);
    if (!name) break;
    zrLogText(name->c_str());
    names.push_back(std::move(*name));
  }
  if (read < *count) {
    zrLogText(
        formattext("Only %lld of %lld filenames could be read from %s.", read, *count, path.c_str())
            .c_str());
    return false;
  }
  return true;
}

}  // namespace morvane
