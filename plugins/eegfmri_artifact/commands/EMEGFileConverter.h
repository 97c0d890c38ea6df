// The converter object every step of an artifact run works on: the input description, the
// user's choices, the output shape, the buffers and the protocols, together with the steps
// of the run as member functions that return false to end the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TLZRProtocol.h"
#include "emegfiles/ccd.h"
#include "emegfiles/file.h"
#include "zr/log.h"

using emegfiles::FilePtr;

// The 32 temporary chunk files of a run. Whatever way the run ends, every stream still open
// is closed and its file removed; a finished output step removes them itself.
class ChunkFileSet {
 public:
  static constexpr int kCount = 32;
  ChunkFileSet() = default;
  ChunkFileSet(const ChunkFileSet&) = delete;
  ChunkFileSet& operator=(const ChunkFileSet&) = delete;
  ~ChunkFileSet() { RemoveAll(); }

  // Creates (or truncates) chunk j for reading and writing; false with errno set on failure.
  bool Create(int j, const std::string& path);
  FILE* operator[](int j) const { return files_[j].get(); }
  // Closes every stream and removes every file created; true when all closes succeeded.
  bool RemoveAll();

 private:
  FilePtr files_[kCount];
  std::string paths_[kCount];
};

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
  bool WriteChannelToChunks(int k, int64_t n);
  bool ReadInputValues(void* buffer, int64_t count);
  // Stubs the converter's run sequence names and this module leaves empty: ReadProtocol,
  // WritePOS and WriteSFH (virtual, true), RemoveOcularArtifacts and RemoveBCGArtifacts (true,
  // called by nothing).
  virtual bool ReadProtocol() { return true; }
  bool ProcessChannels();
  bool RemoveSaturations();
  bool PrepareLineNoise();
  bool RemoveLineNoise();
  void GetSplineRepresentation(double* y, double* b, double* c, double* d, int n);
  // The second-order coefficients c of the unit-spacing spline alone, equal to those of
  // GetSplineRepresentation; its b and d follow from y and c (UnitSplineB, UnitSplineD).
  static void GetSplineCurvature(const double* y, double* c, int n);
  void GetIrregularSplineRepresentation(double* h, double* y, double* b, double* c, double* d,
                                        int n);
  bool RemoveMRGradientArtifacts();
  bool AutomaticMRTriggerDetection();
  // The acquisition found in the span's envelope, or none; see EMEGTriggerDetection.cpp.
  struct MRAcquisition;
  bool DetectMRAcquisition(MRAcquisition& found);
  bool WriteMRTriggers(const MRAcquisition& acquisition);
  bool AskWindowHalfLength();
  double RefineSliceShift(int reference, int other);
  double SliceCorrelation(int64_t start, double position, int64_t count);
  bool ExtractHeartPulseTriggers();
  bool GetCentralHeartPeriod();
  bool GetHeartPulseIndicator();
  int NextMinimum(int i, double interval, signed char depth);
  int PrevMinimum(int i, double interval, signed char depth);
  int SearchMinimum(int i, double interval, signed char depth, int direction);
  // The beat chosen after (direction 1) or before (-1) candidate i and the path behind it.
  struct BeatPath {
    int index = 0;
    double levelSum = 0.0, length = 0.0;
  };
  BeatPath SearchPath(int i, double interval, int depth, int direction) const;
  static double Median(double* values, int count);
  static double FastMedian(const double* values, int count);
  bool ModelHeartPulses(int channel);
  // ModelHeartPulses in steps: the tables all channels share (the caller owns them), the model
  // of one channel, and the summary once every channel is done.
  struct PulseModelTables;
  std::unique_ptr<PulseModelTables> PrepareHeartPulseModel();
  bool ModelChannelHeartPulses(PulseModelTables& tables, int channel);
  void FinishHeartPulseModel(const PulseModelTables& tables);
  bool NonLinearTimeWarping(double d);
  static bool RemovePrincipalComponents(int k, double** rows, double** removed, int m, int n);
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
  double SamplingFrequency = 0.0;
  double SamplingPeriod = 0.0;
  float msFirstTimePoint = 0.0f;
  float msLastTimePoint = 0.0f;
  bool ByteReversal = false;

  int RequiredMajorVersion = 0, RequiredMinorVersion = 0, RequiredPatchLevel = 0;
  bool IsEEG = true;
  char MessageText[1024] = {};
  char SourceFormatName[256] = {};

  // Per input channel: output value = sample x gain + baseline.
  std::vector<double> ChannelGains, ChannelBaselines;
  // Per input channel of a scaled integer input: physical value = raw x scale + offset.
  std::vector<double> ChannelScales, ChannelOffsets;

  // Input description.
  bool TimeMajorInput = false;
  int DataFormat = 0;  // 1 int16, 2 float32, 3 int32, 4 float64
  int BytesPerSample = 0;
  int64_t DataFileSize = 0;

  int NrOfChannels = 0, NrOfStimulusChannels = 0, NrOfGradiometers = 0, NrOfMagnetometers = 0,
      NrOfEEGChannels = 0, NrOfEOGChannels = 0, NrOfEMGChannels = 0, NrOfECGChannels = 0,
      NrOfRespirationChannels = 0, NrOfOtherChannels = 0;

  int NrOfSelectedChannels = 0, NrOfSelectedGradiometers = 0, NrOfSelectedMagnetometers = 0;
  std::vector<int> SelectedChannels, GradiometerChannels, MagnetometerChannels,
      SelectedGradiometers, SelectedMagnetometers;
  std::vector<int64_t> ChannelDataOffsets;
  std::vector<double> ReferenceWeights;

  bool AskChannels = true, AskTimeInterval = true, AskFilters = false, AskArtifacts = false,
       AskScaling = true, AskAverageReference = false;
  int VolumeWise = -1;
  int ProcessingRequired = 0, DoFiltering = 0, DoAverageReference = 0, DoSaturationCorrection = 0,
      DoGradientCorrection = 0, DoHeartPulseCorrection = 0, DoOcularCorrection = 0,
      DoLineNoiseRemoval = 0, DoArtifactCorrection = 0, DoScaling = 0;
  bool ExportData = false, ExportConfiguration = false, FullConversion = true,
       TimeIntervalChanged = false, ChannelSelectionChanged = false, HasProtocol = false;

  // Channel configuration of the output.
  std::unique_ptr<CCDHeader> CCDFileHeader;
  std::vector<std::unique_ptr<CCDChannel>> CCDChannels;
  std::vector<std::unique_ptr<CCDTransformation>> CCDTransformations;

  // Output shape.
  int Decimation = 1, FilterOrder = 2, ScalingOrder = 0;
  int64_t FirstSample = 0, LastSample = 0, NrOfSamples = 0, NrOfWindowSamples = 0,
          NrOfOutputSamples = 0;
  float msDuration = 0.0f;

  // Blocks of a time-major input.
  int64_t BlockLength = 0, BlockSize = 0, DataOffset = 0;
  int NrOfBlocks = 0;
  std::vector<FILE*> BlockFiles;  // borrowed, one per block: every block is read from DataFile
  std::vector<int64_t> BlockOffsets;

  // Read span and transform size.
  int64_t FirstReadSample = 0, LastReadSample = 0, MarginSamples = 0;
  int FFTOrder = 0;
  int64_t FFTLength = 0;

  // Answers of the optional settings.
  int ChannelSelectionMode = 0, HighPassMode = 0, LowPassMode = 0, NotchMode = 0;
  int NrOfNotches = 0;
  std::vector<double> NotchFrequencies, NotchWidths;
  double HighPassFrequency = 0.0, LowPassFrequency = 0.0;

  // Chunk bookkeeping.
  int NrOfChunks = 0;
  int64_t ChunkLength = 0;
  std::vector<int64_t> ChunkFirstBlock, ChunkLastBlock, ChunkFirstOffset, ChunkLastOffset;
  std::vector<float> ChunkBuffer, ChannelData;
  std::vector<double> FFTBuffer;
  ChunkFileSet ChunkFiles;

  // Working fields of the channel processing.
  double* SplineValues = nullptr;  // borrowed: the values whose coefficients are below
  std::vector<double> SplineB, SplineC, SplineD, ArtifactEstimate;
  std::unique_ptr<float[]> HighPassGains, PulseLowPassGains, FilterGains;
  float PulseLowPassFrequency = 35.0f;
  int PulseDecimation = 1;
  float PulseSamplingFrequency = 0.0f, PulseSamplingPeriod = 0.0f;
  int64_t NrOfPulseSamples = 0;
  std::vector<std::vector<double>> PulseCopies;
  double* PulseCopy = nullptr;  // borrowed from PulseCopies
  std::vector<float> ReferenceSum;
  std::vector<int64_t> NotchCycleSamples;
  double TriggerTimeScale = 1000000.0;
  // The part below 1 Hz of every channel in the heart-pulse path, one value per LowStep samples.
  int64_t LowStep = 1;
  std::vector<std::vector<double>> LowParts;
  // MR acquisition found in the recording; a SliceDuration of 0 means not detected yet.
  double EnvelopeThreshold = 0.0;
  int SearchHalfWidth = 0;
  std::vector<int64_t> QuietRunStarts, QuietRunLengths;
  int NrOfVolumes = 0, NrOfSlicesPerVolume = 0;
  double VolumeDuration = 0.0, SliceDuration = 0.0, FirstTriggerTime = 0.0;
  int WindowHalfLength = 0;
  // Heart beats found in the heart-pulse copies; positions and periods in copy samples.
  int HeartPeriod = 0, MinHeartPeriod = 0, MaxHeartPeriod = 0;
  std::vector<double> ChannelScratch;
  std::vector<float> PulseIndicator;
  int NrOfCandidates = 0;
  std::vector<int> CandidatePositions;
  std::vector<signed char> CandidateLevels;  // 0, or -7 (most dominant) .. -1
  double LowerStepFactor = 1.0, UpperStepFactor = 1.0;
  double PathLevelSum = 0.0, PathLength = 0.0;
  std::vector<double> PulsePositions;
  int NrOfPulses = 0;
  double PulseTimeScale = 0.0;
  // The heart-pulse model: interval statistics, the common pulse shape and its time warp.
  double MedianPulseDuration = 0.0;
  int PulseLength = 0;
  double PulseStep = 0.0, MinInflexion = 0.0;
  std::vector<double> WarpScale, WarpOffset, InflexionParameters;
  // Tables shared by the models of all channels of one run.
  struct PulseModelTables {
    bool usable = false;
    std::vector<double> durations;
    double dmin = 0.0, dmax = 0.0, smax = 0.0;
    int overlap = 0, modelLength = 0, margin = 0;
    std::vector<double> heartPulse, averagePulse;
    std::vector<std::vector<double>> heartPulses, models, correction;
  };
  // Held between the calls of ModelHeartPulses(channel): built for channel 0, released after
  // the last one.
  std::unique_ptr<PulseModelTables> PulseModelState;

  // The correction steps ProcessChannels calls. They are the converter's own; a test puts its
  // own in their place to run the stage around a known correction.
  struct CorrectionSteps {
    std::function<bool(TLZRPluginEMEGFileConverter&)> removeGradients;
    std::function<bool(TLZRPluginEMEGFileConverter&)> extractHeartPulseTriggers;
    std::function<bool(TLZRPluginEMEGFileConverter&, PulseModelTables&, int channel)>
        modelHeartPulses;
  };
  CorrectionSteps Steps;

  // Files this run reads: no output is written over one of them, whatever its name.
  std::vector<emegfiles::FileId> InputFiles;
  void RememberInput(FILE* file);
  void RememberInput(const std::string& path);
  bool IsInputFile(const std::string& path) const;

  // Protocols, in the order they were added; CurrentProtocol is the one added last.
  static constexpr int kMaxProtocols = 16;
  std::vector<std::unique_ptr<TLZRProtocol>> Protocols;
  TLZRProtocol* CurrentProtocol = nullptr;
  int NrOfProtocols() const { return static_cast<int>(Protocols.size()); }

 protected:
  bool ReadCTCHeader();
  bool WalkChannelInChunks(int k, int64_t n, bool write);
  float InputValue(const unsigned char* raw, int64_t index, int channel) const;
  bool ValidateRecording();
  // Steps of ProcessChannels; see EMEGProcessing.cpp.
  bool PrepareChannelProcessing();
  bool ReadSpan(int channel);
  void SplitLowPart(int channel);
  bool CorrectChannel(int channel);
  bool KeepForHeartPulsePass(int channel);
  bool RemoveHeartPulses();
  void AddSpline(int knots, double step, double sign);
  bool FinishChannel(int channel);
  bool SubtractAverageReference();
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
