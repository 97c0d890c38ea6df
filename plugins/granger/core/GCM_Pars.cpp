/*
 * Reads GCMPlugin.ini into a GCM_Pars and builds its VOI, condition and VTC-pair lists.
 * loadINIFile takes the stream line by line through the bounded readLine, splits each line into
 * whitespace-separated words and skips blank and "//" lines. readLineWords dispatches each
 * remaining line on its first word: to the map-type or q reader, or to the integer and float key
 * tables, where each value is range-checked before it is stored. The first problem writes one
 * message to `msg` and stops the read with false. The variant set through selectVariant is shared
 * process-wide and decides which map types are the default and which are read.
 */
#include "GCM_Pars.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

#include "zr/host_records.h"

namespace gcm {

const MapTypeSet DEF_T_MAPTYPES = {REF2VOX, VOX2REF, INST, DGCM, DGCM_IT, DGCM_RC};
// Ascending, as readQs keeps every list it reads.
const std::vector<float> DEF_QS = {0.01f, 0.05f, 0.1f};

namespace {

// Only the address is kept, so the Variant given to selectVariant must outlive every later call of
// variant().
const Variant* forms = &SINGLE_SUBJECT;

// Bounds of the reader: a longer line, key or value makes the file invalid.
constexpr std::size_t kMaxLine = 255;
// Also bounds each map-type word and the key quoted in an over-long-line message.
constexpr std::size_t kMaxKey = 127;
constexpr std::size_t kMaxValue = 63;

const char* const kMapTypesKey = "MapTypesComputed=";
const char* const kQKey = "QThresholdsForFDR=";

// Written out rather than copied from DEF_T_MAPTYPES: a parameter object may be built while
// other units are still initialised.
MapTypeSet defaultMapTypes() {
  // The multi-subject defaults are the same pair that readMapTypes stores for that variant.
  if (variant().multiSubject) return {INST, DGCM};
  return {REF2VOX, VOX2REF, INST, DGCM, DGCM_IT, DGCM_RC};
}

// Reads one line without its line end (LF or CR LF). Keeps at most a few characters beyond
// the bound, so a hostile file never grows the buffer; `tooLong` tells that the line did not
// fit. False at the end of the stream.
bool readLine(std::istream& in, std::string& line, bool& tooLong) {
  // length counts every character before the LF, while at most kMaxLine + 1 are stored. With the
  // bound of 255, 255 characters followed by CR LF lose the CR and pass, 256 characters before a
  // bare LF are too long, and a 300-character line is too long with only its first 256 kept. A
  // lone LF gives an empty line and true; a last line without LF is still read.
  line.clear();
  tooLong = false;
  int c = in.get();
  if (c == std::char_traits<char>::eof()) return false;
  std::size_t length = 0;
  for (; c != std::char_traits<char>::eof() && c != '\n'; c = in.get()) {
    if (length++ <= kMaxLine) line.push_back(char(c));  // one over the bound, for a CR
  }
  // The CR is looked for only when the whole line was stored, so back() really is the line's last
  // character.
  if (length > 0 && length <= kMaxLine + 1 && line.back() == '\r') {
    line.pop_back();
    --length;
  }
  tooLong = length > kMaxLine;
  return true;
}

// Splits on whitespace only, so a key needs a space after it: "AutoRegressionOrder=3" is one word
// and is reported as an unknown entry.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::string quoted(const std::string& key) {
  return "'" + key + "'";
}

// The leading part of a word as an integer or a finite float; false when it begins with no
// number (a word of letters, "nan" and "inf" among them).
bool leadingInteger(const std::string& word, long long& value) {
  char* end = nullptr;
  errno = 0;
  // Only a leading number is taken ("12abc" gives 12); a value beyond the long long range comes
  // back from strtoll clamped, so it fails every range check.
  value = std::strtoll(word.c_str(), &end, 10);
  return end != word.c_str();
}
bool leadingFloat(const std::string& word, double& value) {
  char* end = nullptr;
  // Parsed in double: "1e400" overflows to infinity and, like "nan", is refused as an invalid
  // entry.
  value = std::strtod(word.c_str(), &end);
  return end != word.c_str() && std::isfinite(value);
}

// An integer key with its inclusive range lo..hi and the text added to an out-of-range message.
struct IntKey {
  const char* key;
  long long lo, hi;
  const char* rangeText;
  bool quoteInvalid;  // the invalid-entry text quotes the word
};
struct FloatKey {
  const char* key;
  // Tested on the parsed double before it is narrowed to float.
  bool (*accepted)(double);
  const char* rangeText;
};

// clang-format off
const IntKey kIntKeys[] = {
    {"CVConstantForFDR=",                1, 2,     " (must be 1 or 2)",           true},
    {"AutoRegressionOrder=",             1, 20,    " (valid range 1 - 20)",       false},
    {"FirstTimePointInclusionThres=",    0, 65535, " (must be >= 0)",             false},
    {"ShowVerboseProgressLog=",          0, 1,     " (must be 0 or 1)",           false},
    {"NumSurrogateSimulations=",         10, 10000, " (valid range 10 - 10000)",  false},
    {"NumDiscardedSimulatedTimePoints=", 10, 1000, " (valid range 10 - 1000)",    false},
    {"SeparateSourceTargetVTCs=",        0, 1,     " (must be 0 or 1)",           false},
};
// The range texts only feed messages; whether a value is accepted is decided by the predicate
// alone.
const FloatKey kFloatKeys[] = {
    {"DGCM_ITInstLowerThres=", [](double v) { return v >= 0; },
     " (must be >0, high values not recommended)"},
    {"DGCM_RCUpperThres=",     [](double v) { return v >= 0 && v < 1; }, " (valid range [0, 1) )"},
    // Compared in double: 0.01 as written is accepted.
    {"MapScaleFactor=",        [](double v) { return v >= 0.01 && v <= 1000; },
     " (must be bewteen 0.01 and 1000, inclusive)"},
};
// clang-format on

void storeInt(GCM_Pars& pars, const std::string& key, long long v) {
  // Called only after readIntKey's range check, so each cast fits; the key must equal its table
  // string exactly to be stored.
  if (key == "CVConstantForFDR=") pars.CVConstantForFDR = int(v);
  if (key == "AutoRegressionOrder=") pars.AutoRegressionOrder = int(v);
  if (key == "FirstTimePointInclusionThres=") pars.FirstTimePointInclusionThres = uint16_t(v);
  if (key == "ShowVerboseProgressLog=") pars.ShowVerboseProgressLog = v == 1;
  if (key == "NumSurrogateSimulations=") pars.NumSurrogateSimulations = int(v);
  if (key == "NumDiscardedSimulatedTimePoints=") pars.NumDiscardedSimulatedTimePoints = int(v);
  if (key == "SeparateSourceTargetVTCs=") pars.SeparateSourceTargetVTCs = v == 1;
}

void storeFloat(GCM_Pars& pars, const std::string& key, float v) {
  if (key == "DGCM_ITInstLowerThres=") pars.DGCM_ITInstLowerThres = v;
  if (key == "DGCM_RCUpperThres=") pars.DGCM_RCUpperThres = v;
  if (key == "MapScaleFactor=") pars.MapScaleFactor = v;
}

bool valueTooLong(const std::string& key, const std::string& word, std::ostream& msg) {
  if (word.size() <= kMaxValue) return false;
  msg << "Invalid entry for " << quoted(key) << " in GCMPlugin.ini: value longer than " << kMaxValue
      << " characters";
  return true;
}

// Builds a fresh set, so a bad word leaves pars.mapTypes as it was, and repeated names collapse in
// the set. The multi-subject variant ignores the words and stores {INST, DGCM}.
bool readMapTypes(const std::vector<std::string>& words, GCM_Pars& pars, std::ostream& msg) {
  if (variant().multiSubject) {  // this plug-in always computes its two maps
    pars.mapTypes = {INST, DGCM};
    return true;
  }
  MapTypeSet fresh;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].size() > kMaxKey) {
      msg << "Invalid entry for " << quoted(kMapTypesKey)
          << " in GCMPlugin.ini: map-type keyword longer than " << kMaxKey << " characters";
      return false;
    }
    if (!addMapType(words[i], fresh, msg)) return false;
  }
  if (fresh.empty()) {
    msg << "No valid map-types for " << quoted(kMapTypesKey) << "  found in GCMPlugin.ini";
    return false;
  }
  pars.mapTypes = fresh;
  return true;
}

bool readQs(const std::vector<std::string>& words, GCM_Pars& pars, std::ostream& msg) {
  std::vector<float> qs;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (valueTooLong(kQKey, words[i], msg)) return false;
    double value = 0;
    if (!leadingFloat(words[i], value)) {
      msg << "Invalid entry for " << quoted(kQKey) << " in GCMPlugin.ini: " << quoted(words[i]);
      return false;
    }
    const float q = float(value);
    // Checked after narrowing to float: "0.99999999" rounds to the float 1 and is refused.
    if (!(q > 0 && q < 1)) {
      msg << "Invalid q-value for " << quoted(kQKey) << " in GCMPlugin.ini: " << q;
      return false;
    }
    // Repeated q-values are kept, each as its own entry.
    qs.push_back(q);
  }
  if (qs.empty()) {
    msg << "No valid q-values for " << quoted(kQKey) << " found in GCMPlugin.ini";
    return false;
  }
  // Kept ascending: the FDR thresholds are computed in ascending q order and named in list
  // order, so both orders must agree.
  std::sort(qs.begin(), qs.end());
  pars.qs = qs;
  return true;
}

// Only words[1] is read, and any further words are ignored. For example, "AutoRegressionOrder= 25"
// gives "Invalid value for 'AutoRegressionOrder=' in GCMPlugin.ini: 25 (valid range 1 - 20)".
bool readIntKey(const IntKey& k, const std::vector<std::string>& words, GCM_Pars& pars,
                std::ostream& msg) {
  const std::string& word = words[1];
  if (valueTooLong(k.key, word, msg)) return false;
  long long value = 0;
  if (!leadingInteger(word, value)) {
    msg << "Invalid entry for " << quoted(k.key)
        << " in GCMPlugin.ini: " << (k.quoteInvalid ? quoted(word) : word);
    return false;
  }
  if (value < k.lo || value > k.hi) {
    // The 16-bit threshold has two bounds and a text for each.
    const bool aboveThreshold = k.hi == 65535 && value > k.hi;
    msg << "Invalid value for " << quoted(k.key) << " in GCMPlugin.ini: " << value
        << (aboveThreshold ? " (valid range 0 - 65535)" : k.rangeText);
    return false;
  }
  storeInt(pars, k.key, value);
  return true;
}

bool readFloatKey(const FloatKey& k, const std::vector<std::string>& words, GCM_Pars& pars,
                  std::ostream& msg) {
  const std::string& word = words[1];
  if (valueTooLong(k.key, word, msg)) return false;
  double value = 0;
  if (!leadingFloat(word, value)) {
    msg << "Invalid entry for " << quoted(k.key) << " in GCMPlugin.ini: " << word;
    return false;
  }
  if (!k.accepted(value)) {
    // The value is echoed as a float, the precision it would have been stored with.
    msg << "Invalid value for " << quoted(k.key) << " in GCMPlugin.ini: " << float(value)
        << k.rangeText;
    return false;
  }
  storeFloat(pars, k.key, float(value));
  return true;
}

// Checks in this order: key length, the two list keys (which report their own empty lists), the
// key tables, then a missing value. So an unknown key is reported even when it has no value.
bool readLineWords(const std::vector<std::string>& words, GCM_Pars& pars, std::ostream& msg) {
  const std::string& key = words[0];
  if (key.size() > kMaxKey) {
    msg << "Invalid entry in GCMPlugin.ini: key longer than " << kMaxKey
        << " characters: " << quoted(key.substr(0, kMaxKey) + "...");
    return false;
  }
  if (key == kMapTypesKey) return readMapTypes(words, pars, msg);
  if (key == kQKey) return readQs(words, pars, msg);
  const IntKey* intKey = nullptr;
  for (const IntKey& k : kIntKeys)
    if (key == k.key) intKey = &k;
  const FloatKey* floatKey = nullptr;
  for (const FloatKey& k : kFloatKeys)
    if (key == k.key) floatKey = &k;
  if (!intKey && !floatKey) {
    msg << "Unknown entry in GCMPlugin.ini: " << quoted(key);
    return false;
  }
  if (words.size() < 2) {
    msg << "No valid entry for " << quoted(key) << " found in GCMPlugin.ini";
    return false;
  }
  return intKey ? readIntKey(*intKey, words, pars, msg) : readFloatKey(*floatKey, words, pars, msg);
}

}  // namespace

// The variant set last, or SINGLE_SUBJECT until selectVariant is called.
const Variant& variant() {
  return *forms;
}

void selectVariant(const Variant& chosen) {
  forms = &chosen;
}

// A pair is appended even when it is already present; isVTCPairSelected lets callers check first.
void GCM_Cond_Pars::addVTCPair(const std::string& src, const std::string& trg) {
  GCM_VTC_intv_set set;
  set.srcPath = src;
  set.trgPath = trg;
  vtcIntvSets.push_back(std::move(set));
}

bool GCM_Cond_Pars::isVTCPairSelected(const std::string& src, const std::string& trg) const {
  return std::any_of(vtcIntvSets.begin(), vtcIntvSets.end(), [&](const GCM_VTC_intv_set& s) {
    return s.srcPath == src && s.trgPath == trg;
  });
}

GCM_Pars::GCM_Pars() : mapTypes(defaultMapTypes()), qs(DEF_QS) {}

// Keeps `voxels` as the pointer given, so the array must stay valid while this VOI entry is used.
void GCM_Pars::addVOI(int index, const VOI_Header& voi, const int* voxels, int talairach) {
  GCM_VOI_Pars p;
  // The host's name field may lack its NUL: never read past it.
  p.name.assign(voi.Name, strnlen(voi.Name, sizeof voi.Name));
  p.voiIndex = index;
  p.nrOfVoxels = voi.NrOfVoxels;
  p.voxels = voxels;
  p.talairach = talairach;
  vois.push_back(std::move(p));
}

void GCM_Pars::addCond(const std::string& name) {
  GCM_Cond_Pars c;
  c.name = name;
  conds.push_back(std::move(c));
}

bool GCM_Pars::isCondSelected(const std::string& name) const {
  return std::any_of(conds.begin(), conds.end(),
                     [&](const GCM_Cond_Pars& c) { return c.name == name; });
}

// Exact, case-sensitive match against MAPTYPE_NAMES; adding a type already in the set still
// returns true.
bool addMapType(const std::string& text, MapTypeSet& set, std::ostream& msg) {
  for (int m = 0; m < NUM_MAPTYPES; ++m) {
    if (text == MAPTYPE_NAMES[m]) {
      set.insert(MapType(m));
      return true;
    }
  }
  msg << "Unknown type-string for '" << kMapTypesKey << "' in GCMPlugin.ini: '" << text << "'";
  return false;
}

// Stops at the first invalid line with false, and pars keeps every value stored before it. An
// empty stream reads as valid and leaves the defaults.
bool loadINIFile(std::istream& in, GCM_Pars& pars, std::ostream& msg) {
  std::string line;
  bool tooLong = false;
  while (readLine(in, line, tooLong)) {
    const std::vector<std::string> words = splitWords(line);
    if (tooLong) {
      // The key comes from the stored first characters of the line and is cut to kMaxKey for the
      // message.
      const std::string key = words.empty() ? std::string() : words[0].substr(0, kMaxKey);
      msg << "Invalid entry for " << quoted(key) << " in GCMPlugin.ini: line longer than "
          << kMaxLine << " characters";
      return false;
    }
    // splitWords drops leading spaces, so an indented "//" line is a comment too.
    if (words.empty() || words[0].rfind("//", 0) == 0) continue;
    if (!readLineWords(words, pars, msg)) return false;
  }
  return true;
}

}  // namespace gcm
