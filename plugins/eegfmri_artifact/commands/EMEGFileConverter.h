// The converter object every step of an artifact run works on: the input description, the
// user's choices, the output shape, the buffers and the protocols, together with the steps
// of the run as member functions that return false to end the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ArtifactFilters.h"
#include "ArtifactInput.h"
#include "ArtifactSignal.h"
#include "ChannelSelection.h"
#include "ChannelWork.h"
#include "ChunkStore.h"
#include "GradientModel.h"
#include "PulseModel.h"
#include "SignalRepairs.h"
#include "TLZRProtocol.h"
#include "emegfiles/ccd.h"
#include "emegfiles/file.h"
#include "zr/log.h"

// Reads numbers from a text the way the PRT reader and the converter's parsers need: each
// read continues at Offset (or at an explicit position) and never runs past the end.
class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : text_(text) {}
  // A negative position continues at Offset. Found tells whether a number was there; when
  // not, the result is 0.
  int ReadInteger(long position = -1);
  double ReadFloating(long position = -1);
  std::size_t Offset = 0;
  bool Found = false;
  std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// Cuts a name in place at the first line break, quote or closing bracket.
void ReadFileName(char* text);

class TLZRPluginEMEGFileConverter {
 public:
  TLZRPluginEMEGFileConverter(const char* logPrefix, bool dataLittleEndian);
  virtual ~TLZRPluginEMEGFileConverter();
  TLZRPluginEMEGFileConverter(const TLZRPluginEMEGFileConverter&) = delete;
  TLZRPluginEMEGFileConverter& operator=(const TLZRPluginEMEGFileConverter&) = delete;

  // --- Run sequence and the steps of the conversion, in run order ---------------------------
  virtual bool execute(int major, int minor, int sub);
  bool CheckTLZRVersion(int major, int minor, int sub);
  bool ImportData();
  virtual bool ReadFile();
  bool ReadCCD(const std::string& path);
  bool DefineParameters();
  bool GetChannelSelectionMode();
  bool SelectChannels();
  bool DefineChannels(int& count, std::vector<int>& list, int total);
  bool DefineChannels(int& count, std::vector<int>& list, int total, const int* map,
                      const char* kindName, const char* fileKind);
  bool DefineTimeParameters();
  bool DefineArtifactOptions();
  bool DefineFilters();
  bool DefineScalingParameters();
  bool DefineDataBuffers();
  virtual bool CreateExportedFileName();
  bool ExtractChunks();
  bool CreateChunk(int j);
  bool ReadChannelFromChunks(int k, int64_t n);
  // The same, `piece` taking each chunk's stretch of ChannelData as soon as it is read.
  bool ReadChannelFromChunks(int k, int64_t n, const ChunkStore::PieceRead& piece);
  bool WriteChannelToChunks(int k, int64_t n);
  // Stubs the converter's run sequence names and this module leaves empty: ReadProtocol,
  // WritePOS and WriteSFH (virtual, true), RemoveOcularArtifacts and RemoveBCGArtifacts (true,
  // called by nothing).
  virtual bool ReadProtocol() { return true; }
  bool ProcessChannels();
  // The stages of ProcessChannels, in the order one channel passes them; see
  // EMEGProcessing.cpp.
  bool PrepareChannelProcessing();
  bool BuildCorrectionGains();
  int64_t PulseGainCount() const;
  bool CorrectChannel(int channel);
  bool ReadSpan(int channel);
  bool LoadSpan(int channel, bool logRepairs);
  void SplitLowPart(int channel);
  void AddLowPart();
  bool KeepForHeartPulsePass(int channel);
  bool BeginHeartPulsePass();
  void EndHeartBeatSearch();
  bool WidenPulseCopy(int channel);
  bool RemoveHeartPulses();
  bool SubtractPulseModel(int channel);
  bool FinishChannel(int channel);
  bool FinishWithLowPart(int channel);
  bool FinishesInGradientRemoval() const;
  bool WriteOutputChannel(int channel);
  bool FinishProcessing();
  bool SubtractAverageReference();
  bool RemoveSaturations();
  bool PrepareLineNoise();
  bool RemoveLineNoise();
  bool RemoveMRGradientArtifacts();
  bool AutomaticMRTriggerDetection();
  // The acquisition found in the span, or none; see EMEGTriggerDetection.cpp.
  using MRAcquisition = artifact::MRAcquisition;
  bool DetectMRAcquisition(MRAcquisition& found);
  bool WriteMRTriggers(const MRAcquisition& acquisition);
  bool AskWindowHalfLength();
  bool ExtractHeartPulseTriggers();
  bool ModelHeartPulses(int channel);
  // ModelHeartPulses in steps: the tables all channels share (the caller owns them), the model
  // of one channel, and the summary once every channel is done.
  using PulseModelTables = ::PulseModelTables;
  std::unique_ptr<PulseModelTables> PrepareHeartPulseModel();
  bool ModelChannelHeartPulses(PulseModelTables& tables, int channel);
  void FinishHeartPulseModel(const PulseModelTables& tables);
  bool RemoveOcularArtifacts() { return true; }
  bool RemoveBCGArtifacts() { return true; }
  bool WriteCTC(int dataType, int ordering);
  bool ReadPRT(const char* suffix);
  bool AddProtocol(bool interactive, const char* suffix, int timeResolution);
  bool WritePRT();
  virtual bool WritePOS() { return true; }
  virtual bool WriteSFH() { return true; }
  bool WriteCCD();
  bool Finalize();

  // --- Reports: each returns false so that a step can end with its result -----------------
  bool Error(const char* text);
  bool Aborted();
  bool FileError(const char* text);
  // A stage's failure in the box of its kind: Error, or FileError with the failure's errno.
  bool Report(const artifact::StageError& failure);
  void WriteCTCPreamble();
  // Source and project names of a plain conversion; the artifact run does not call it.
  bool GetSourceFileName(const char* caption, const char* initialName, const char* filter,
                         const char* errorText);
  void DefineFilePrefix();

  // --- Names of the run --------------------------------------------------------------------
  // The run's log lines: the prefix, then the message; at most 511 bytes, as they always were.
  zr::Log Log;
  std::string FileName;     // the input CTC file
  std::string FilePrefix;   // FileName without its ".ctc": every derived name starts with it
  std::string ProjectName;  // the output file written last
  std::string CTCSuffix;    // the run's name tags
  std::string PRTName;      // the input protocol's path without extension
  FilePtr DataFile;
  int RequiredMajorVersion = 0, RequiredMinorVersion = 0, RequiredPatchLevel = 0;
  bool IsEEG = true;
  char MessageText[1024] = {};
  char SourceFormatName[256] = {};

  bool AskChannels = true, AskTimeInterval = true, AskFilters = false, AskArtifacts = false,
       AskScaling = true, AskAverageReference = false;
  bool ExportData = false, ExportConfiguration = false, FullConversion = true, HasProtocol = false;

  // The stage values, in run order: each stage reads those before it.
  ArtifactInput Input;
  ChannelSelection Selection;
  ArtifactFilters Filters;
  ChunkStore Chunks;
  ChannelWork Work;
  GradientModel Gradient;
  PulseModel Pulse;

  // Channel configuration of the output.
  std::unique_ptr<CCDHeader> CCDFileHeader;
  std::vector<std::unique_ptr<CCDChannel>> CCDChannels;
  std::vector<std::unique_ptr<CCDTransformation>> CCDTransformations;

  // Files this run reads: no output is written over one of them, whatever its name.
  std::vector<emegfiles::FileId> InputFiles;
  void RememberInput(FILE* file);
  void RememberInput(const std::string& path);
  bool IsInputFile(const std::string& path) const;

  // Protocols, in the order they were added; CurrentProtocol is the one added last.
  static constexpr int kMaxProtocols = 16;
  std::vector<std::unique_ptr<TLZRProtocol>> Protocols;
  TLZRProtocol* CurrentProtocol() const {
    return Protocols.empty() ? nullptr : Protocols.back().get();
  }
  int NrOfProtocols() const { return static_cast<int>(Protocols.size()); }

 protected:
  // Steps of DefineFilters.
  bool AskDecimation();
  bool AskNotches();
  bool BuildFilterList();
  bool WalkChannelInChunks(int k, int64_t n, bool write);
  struct SplineCoefficients {
    const double *b, *c, *d;
  };
  std::vector<double> SplineOffsets(double step) const;
  void AddSpline(const std::vector<double>& values, const SplineCoefficients& spline, int knots,
                 const std::vector<double>& offsets, double sign, int64_t from, int64_t to,
                 double* x) const;
};

class TLZRPluginEEGFileConverter : public TLZRPluginEMEGFileConverter {
 public:
  using TLZRPluginEMEGFileConverter::TLZRPluginEMEGFileConverter;
};

// Text of the condition errno describes, as the file-error box shows it.
const char* ErrnoDescription(int error);
// The part of a path behind its last '/' or '\'.
std::string FileNamePart(const std::string& path);
// The folder of a path with its separator, or "" when it has none.
std::string FolderPart(const std::string& path);
