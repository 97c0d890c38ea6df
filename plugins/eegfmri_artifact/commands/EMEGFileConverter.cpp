// The converter object: construction, the plain conversion's run sequence, reports, the
// host-version check, output names and the text parsers.
#include "EMEGFileConverter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "EMEGArtifactInterface.h"
#include "fft/FFTSignalProcessor.h"
#include "zr/host_api.h"
#include "zr/log.h"
#include "zr/text_format.h"

namespace {
// This is the longest single log line, handed to the logger at construction.
constexpr std::size_t kLongestLogLine = 511;

bool IsMachineLittleEndian() {
  // The byte at the lowest address of a 16-bit 1 is 1 only on a little-endian machine.
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}
}  // namespace

TLZRPluginEMEGFileConverter::TLZRPluginEMEGFileConverter(const char* logPrefix,
                                                         bool dataLittleEndian)
    : Log(logPrefix ? logPrefix : "", kLongestLogLine) {
  // Samples are byte-reversed when the machine's byte order differs from the data's. The plugin
  // passes true, so only big-endian hosts reverse.
  Input.ByteReversal = IsMachineLittleEndian() != dataLittleEndian;
  FFTSignalProcessor::Initialize();
}

// Members release themselves; the chunk files are closed and removed by their owner.
TLZRPluginEMEGFileConverter::~TLZRPluginEMEGFileConverter() = default;

// The steps run in this order, and the first false ends the run. WritePRT runs before POS, SFH and
// CCD, but its result is checked only after they are written.
bool TLZRPluginEMEGFileConverter::execute(int major, int minor, int sub) {
  if (!CheckTLZRVersion(major, minor, sub) || !ImportData() || !ProcessChannels() ||
      !WriteCTC(1, 2))
    return false;
  // A protocol that could not be written fails the run once the other outputs are written.
  const bool protocolsWritten = WritePRT();
  if (!WritePOS() || !WriteSFH() || !WriteCCD() || !protocolsWritten) return false;
  Log("Operations successfully executed!");
  return true;
}

bool EMEGArtifactPreprocessor::execute(int major, int minor, int sub) {
  if (!CheckTLZRVersion(major, minor, sub) || !ImportData() || !ProcessChannels() ||
      !WriteCTC(1, 2))
    return false;
  const bool protocolsWritten = WritePRT();
  // Finalize logs success only when CCD was written. A failed protocol still fails the run
  // afterwards.
  return WriteCCD() && Finalize() && protocolsWritten;
}

bool TLZRPluginEMEGFileConverter::CheckTLZRVersion(int major, int minor, int sub) {
  // The required version is stored before the host is queried, whether or not the check passes.
  RequiredMajorVersion = major;
  RequiredMinorVersion = minor;
  RequiredPatchLevel = sub;
  int hostMajor = 0, hostMinor = 0, hostSub = 0;
  zrGetVersionOfTalvoroZR(&hostMajor, &hostMinor, &hostSub);
  if (checkVersionGreaterEqualVersion(hostMajor, hostMinor, hostSub, major, minor, sub))
    return true;
  std::snprintf(MessageText, sizeof MessageText,
                "Can not execute this plugin - Talvoro ZR version %d.%d.%d or higher required.",
                major, minor, sub);
  zrMessageBox(MessageText);
  return false;
}

bool TLZRPluginEMEGFileConverter::Finalize() {
  Log("Operations successfully executed!");
  return true;
}

bool TLZRPluginEMEGFileConverter::Error(const char* text) {
  zrMessageBox(text);
  return false;
}

bool TLZRPluginEMEGFileConverter::Aborted() {
  // Aborting only logs a blank line and the message. Unlike Error, it shows no box.
  zr::Log().blank();
  Log("Plugin execution was aborted.");
  return false;
}

bool TLZRPluginEMEGFileConverter::FileError(const char* text) {
  // errno is saved first, because the formatting and message-box calls that follow may change it.
  const int error = errno;
  char message[sizeof MessageText];
  std::snprintf(message, sizeof message, "%s<br>%s.", text, ErrnoDescription(error));
  zrMessageBox(message);
  return false;
}

// Failures without file access show their text. File failures put their stored error number back
// into errno so that FileError can describe it.
bool TLZRPluginEMEGFileConverter::Report(const artifact::StageError& failure) {
  if (!failure.FileAccess()) return Error(failure.what());
  errno = failure.ErrorNumber();
  return FileError(failure.what());
}

// The suffix lists only the settings whose steps were asked. Asked channels, window and filters
// can give "_64ch_0-1000ms_HP1_LP70", and the artifact run's scaling and artifact flags can give
// "_sc2_GRA_BCG". The result replaces ProjectName.
bool TLZRPluginEMEGFileConverter::CreateExportedFileName() {
  char tag[128];
  CTCSuffix.clear();
  auto append = [&](int written) {
    // snprintf reports the untruncated length, so at most 127 characters are taken. A negative
    // result appends nothing.
    if (written > 0) CTCSuffix.append(tag, std::min<std::size_t>(written, sizeof tag - 1));
  };
  if (AskChannels) {
    if (IsEEG)
      append(std::snprintf(tag, sizeof tag, "_%dch", Selection.NrOfSelectedChannels));
    else
      append(std::snprintf(tag, sizeof tag, "_%dgr-%dmg", Selection.NrOfSelectedGradiometers,
                           Selection.NrOfSelectedMagnetometers));
  }
  if (AskTimeInterval)
    append(std::snprintf(tag, sizeof tag, "_%.0f-%.0fms", Filters.msFirstTimePoint,
                         Filters.msLastTimePoint));
  if (AskFilters) {
    if (Filters.HighPassFrequency > 0)
      append(std::snprintf(tag, sizeof tag, "_HP%.0f", Filters.HighPassFrequency));
    if (Filters.LowPassFrequency > 0)
      append(std::snprintf(tag, sizeof tag, "_LP%.0f", Filters.LowPassFrequency));
    if (Filters.NrOfNotches > 0) CTCSuffix += "_NOTCH";
    if (Filters.Decimation > 1)
      append(std::snprintf(tag, sizeof tag, "_dec%d", Filters.Decimation));
  }
  if (AskScaling && Filters.ScalingOrder != 0)
    append(std::snprintf(tag, sizeof tag, "_sc%d", Filters.ScalingOrder));
  if (AskArtifacts) {
    if (Filters.DoGradientCorrection) CTCSuffix += "_GRA";
    if (Filters.DoHeartPulseCorrection) CTCSuffix += "_BCG";
    if (Filters.DoOcularCorrection) CTCSuffix += "_OCU";
  }
  ProjectName = FilePrefix + CTCSuffix + ".ctc";
  return true;
}

void TLZRPluginEMEGFileConverter::RememberInput(FILE* file) {
  // Only files for which an id is found are recorded. IsInputFile compares ids and is false when
  // the path has none.
  if (const auto id = emegfiles::FileIdOf(file)) InputFiles.push_back(*id);
}

void TLZRPluginEMEGFileConverter::RememberInput(const std::string& path) {
  if (const auto id = emegfiles::FileIdOf(path.c_str())) InputFiles.push_back(*id);
}

bool TLZRPluginEMEGFileConverter::IsInputFile(const std::string& path) const {
  const auto id = emegfiles::FileIdOf(path.c_str());
  return id && std::find(InputFiles.begin(), InputFiles.end(), *id) != InputFiles.end();
}

void TLZRPluginEMEGFileConverter::DefineFilePrefix() {
  // Drops the last four characters, so "run.eeg" becomes "run". Names shorter than four characters
  // are kept whole, unlike the last-dot cut in GetSourceFileName.
  FilePrefix = FileName.size() >= 4 ? FileName.substr(0, FileName.size() - 4) : FileName;
}

// --- Text parsers --------------------------------------------------------------------------

namespace {
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

int TextScanner::ReadInteger(long position) {
  // Scanning starts at position when it is non-negative, otherwise at Offset. Skipping to the next
  // sign or digit lets repeated calls walk "n= -12, 7" as -12, then 7.
  std::size_t i = position >= 0 ? static_cast<std::size_t>(position) : Offset;
  const std::size_t n = text_.size();
  while (i < n && text_[i] != '+' && text_[i] != '-' && !IsDigit(text_[i])) ++i;
  bool negative = false;
  if (i < n && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
  // Found is false when no digit follows, for example a lone "-". The value is then 0 and Offset
  // stays after the sign.
  Found = i < n && IsDigit(text_[i]);
  // Saturates instead of overflowing; the callers refuse such counts anyway.
  long long value = 0;
  while (i < n && IsDigit(text_[i])) {
    // Digits stop accumulating once the value passes INT_MAX, so the long long cannot overflow.
    // The result is then clamped to INT_MAX, or to INT_MIN for a negative number.
    if (value <= INT_MAX) value = value * 10 + (text_[i] - '0');
    ++i;
  }
  Offset = i;
  if (value > INT_MAX) value = negative ? static_cast<long long>(INT_MAX) + 1 : INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

// Works like ReadInteger but also accepts a leading '.'. "2.5e-3" gives 2 + 0.5 scaled by 10^-3,
// that is 0.0025.
double TextScanner::ReadFloating(long position) {
  std::size_t i = position >= 0 ? static_cast<std::size_t>(position) : Offset;
  const std::size_t n = text_.size();
  while (i < n && text_[i] != '+' && text_[i] != '-' && text_[i] != '.' && !IsDigit(text_[i])) ++i;
  bool negative = false;
  if (i < n && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
  Found = false;
  double integer = 0.0, fraction = 0.0;
  while (i < n && IsDigit(text_[i])) {
    integer = integer * 10.0 + (text_[i++] - '0');
    Found = true;
  }
  if (i < n && text_[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < n && IsDigit(text_[i])) {
      fraction += (text_[i++] - '0') * scale;
      scale *= 0.1;
      Found = true;
    }
  }
  int exponent = 0;
  // The exponent is consumed only when a digit follows the 'e' and its optional sign. "3e" returns
  // 3 with Offset left at the 'e'.
  if (Found && i < n && (text_[i] == 'E' || text_[i] == 'e')) {
    std::size_t j = i + 1;
    bool negativeExponent = false;
    if (j < n && (text_[j] == '+' || text_[j] == '-')) negativeExponent = text_[j++] == '-';
    if (j < n && IsDigit(text_[j])) {
      while (j < n && IsDigit(text_[j])) {
        // Exponent growth stops at 10000 so the int cannot overflow. pow then gives infinity or 0.
        if (exponent < 10000) exponent = exponent * 10 + (text_[j] - '0');
        ++j;
      }
      if (negativeExponent) exponent = -exponent;
      i = j;
    }
  }
  Offset = i;
  const double value = (integer + fraction) * std::pow(10.0, exponent);
  return negative ? -value : value;
}

void ReadFileName(char* text) {
  // The name ends at the first line break, quote or closing bracket: "run1.eeg\")" becomes
  // "run1.eeg". A null pointer is left alone.
  if (text) text[std::strcspn(text, "\n\r\")>]}")] = '\0';
}

// --- Helpers -------------------------------------------------------------------------------

std::string FileNamePart(const std::string& path) {
  // Both kinds of separator count: "C:\\a/b.eeg" gives "b.eeg", and a path without a separator is
  // returned whole.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderPart(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  // The trailing separator is kept, so the folder and file parts join back into the path. Without
  // a separator the folder is empty.
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

const char* ErrnoDescription(int error) {
  // Any code not listed, including 0, gets the end-of-file text.
  switch (error) {
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case ESRCH:
      return "No such process";
    case EINTR:
      return "Interrupted function";
    case EIO:
      return "I/O error";
    case ENXIO:
      return "No such device or address";
    case E2BIG:
      return "Argument list too long";
    case ENOEXEC:
      return "Exec format error";
    case EBADF:
      return "Bad file number";
    case ECHILD:
      return "No spawned processes";
    case EDEADLK:
      return "Resource deadlock would occur";
    case ENOMEM:
      return "Not enough memory";
    case EACCES:
      return "Permission denied";
    case EFAULT:
      return "Bad address";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Cross-device link";
    case ENODEV:
      return "No such device";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case ENFILE:
      return "Too many files open in system";
    case EMFILE:
      return "Too many open files";
    case ENOTTY:
      return "Inappropriate I/O control operation";
    case EFBIG:
      return "File too large";
    case ENOSPC:
      return "No space left on device";
    case ESPIPE:
      return "Invalid seek";
    case EROFS:
      return "Read-only file system";
    case EMLINK:
      return "Too many links";
    case EPIPE:
      return "Broken pipe";
    case EDOM:
      return "Math argument";
    case ERANGE:
      return "Result too large";
    case EAGAIN:
      return "No more processes or not enough memory or maximum nesting level reached";
    case ENAMETOOLONG:
      return "Filename too long";
    case ENOTEMPTY:
      return "Directory not empty";
    case ENOLCK:
      return "No locks available";
    case ENOSYS:
      return "Function not supported";
    case EILSEQ:
      return "Illegal byte sequence";
    default:
      return "Attempt to read beyond the end of file";
  }
}
