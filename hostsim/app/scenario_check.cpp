// The keys a scenario may hold, and the check of a scenario against them. A new key is one
// line in kKeys (and, for a new kind of object, the name its own keys are listed under).
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "scenario.h"
#include "scenario_documents.h"

namespace zrhost {
namespace {
using nlohmann::json;

// How Checker::check judges a key's value; each kKeys entry carries one of these.
enum class Type {
  kText,
  kBoolean,
  kInteger,  // a whole number that fits an int
  kTextList,
  kVersion,          // "major.minor.sub"
  kCall,             // a plug-in entry point a step calls
  kAnswer,           // a dialog answer: null (cancelled), a number or a text
  kObject,           // an object whose keys are listed under `keys`
  kList,             // a list of objects whose keys are listed under `keys`
  kSteps,            // kList, except that document steps are checked when they run
  kDocuments,        // documents and fixture files: checked when the documents are set up
  kParameters,       // named parameters: text, whole number (int) or number (float)
  kIndexedIntegers,  // dialog parameters by index
  kIndexedFloats,
  kIndexedTexts,
  kFailures,  // a list of host function names or {"call", "after"} objects
  kCancels,   // how many dialogs without an answer the host may cancel
};

// One allowed key. `object` and `name` together identify it, and Checker::find takes the first
// kKeys entry that matches both.
struct Key {
  const char* object;  // where the key may stand: "scenario" (the top) or a `keys` name
  const char* name;
  Type type;
  const char* keys = nullptr;  // kObject, kList: the name the entries' keys are listed under
  // A missing required key is reported by Checker::object after the object's own keys are checked;
  // "dialog" requires "call" and "answer".
  bool required = false;
};

// clang-format off
constexpr Key kKeys[] = {
    {"scenario",          "comment",           Type::kText},
    {"scenario",          "host",              Type::kObject,      "host"},
    {"scenario",          "dialogs",           Type::kList,        "dialog"},
    {"scenario",          "dialog_parameters", Type::kObject,      "dialog_parameters"},
    {"scenario",          "parameters",        Type::kParameters},
    {"scenario",          "steps",             Type::kSteps,       "step"},
    {"scenario",          "documents",         Type::kDocuments},
    {"scenario",          "files",             Type::kDocuments},
    {"scenario",          "current",           Type::kInteger},
    {"scenario",          "mesh",              Type::kInteger},
    {"scenario",          "protocol",          Type::kText},
    {"scenario",          "vois",              Type::kText},
    {"scenario",          "pois",              Type::kText},
    {"scenario",          "design_matrix",     Type::kText},
    {"host",              "version",           Type::kVersion},
    {"host",              "workdir",           Type::kText},
    {"host",              "hide",              Type::kTextList},
    {"host",              "talvoro_path",      Type::kText},
    {"host",              "plugins_path",      Type::kText},
    {"host",              "fmr_maps_saved",    Type::kText},
    {"host",              "fail",              Type::kFailures,    "failure"},
    {"host",              "cancel_unscripted", Type::kCancels},
    {"failure",           "call",              Type::kText,        nullptr, true},
    {"failure",           "after",             Type::kInteger},
    {"dialog",            "call",              Type::kText,        nullptr, true},
    {"dialog",            "match",             Type::kText},
    {"dialog",            "answer",            Type::kAnswer,      nullptr, true},
    {"dialog_parameters", "int",               Type::kIndexedIntegers},
    {"dialog_parameters", "float",             Type::kIndexedFloats},
    {"dialog_parameters", "string",            Type::kIndexedTexts},
    {"step",              "call",              Type::kCall,        nullptr, true},
    {"step",              "expect",            Type::kBoolean},
    {"step",              "set",               Type::kParameters},
    {"step",              "comment",           Type::kText},
};
// clang-format on

constexpr const char* kCalls[] = {"initPlugin", "execute"};

// Walks a scenario from the top, looking up each key in kKeys under the name of the object it
// stands in, and recurses into objects and lists. Every problem is appended and the walk goes on,
// so one run reports all the problems it can reach.
class Checker {
 public:
  std::vector<std::string> problems;

  // `path` names the value in messages: "host.version", "steps[1].expect"; empty at the top.
  void object(const json& value, std::string_view object, const std::string& path) {
    // A non-object is reported once and its keys are not examined.
    if (!value.is_object()) return wrong(path, "an object", value);
    for (const auto& [name, item] : value.items()) {
      const Key* key = find(object, name);
      // An unknown key is reported and its value is left unchecked.
      if (key == nullptr)
        problems.push_back(where(path) + ": unknown key \"" + name + "\"");
      else
        check(item, *key, join(path, name));
    }
    // Required keys are found by scanning all of kKeys for entries under this object's name.
    for (const Key& key : kKeys)
      if (object == key.object && key.required && !value.contains(key.name))
        problems.push_back(where(path) + ": \"" + key.name + "\" is missing");
  }

 private:
  static const Key* find(std::string_view object, std::string_view name) {
    for (const Key& key : kKeys)
      if (object == key.object && name == key.name) return &key;
    return nullptr;
  }

  static std::string join(const std::string& path, const std::string& name) {
    // join("host", "version") gives "host.version"; join("", "steps") gives "steps" at the top.
    return path.empty() ? name : path + "." + name;
  }
  static std::string where(const std::string& path) { return path.empty() ? "scenario" : path; }

  void wrong(const std::string& path, const char* what, const json& value) {
    problems.push_back(where(path) + ": must be " + what + ", not " + value.dump());
  }

  void check(const json& value, const Key& key, const std::string& path) {
    switch (key.type) {
      case Type::kText:
        if (!value.is_string()) wrong(path, "a text", value);
        break;
      case Type::kBoolean:
        if (!value.is_boolean()) wrong(path, "true or false", value);
        break;
      case Type::kInteger:
        // A non-integer is reported and returned, so number() only range-checks whole numbers
        // here.
        if (!value.is_number_integer()) return wrong(path, "a whole number", value);
        number(value, path, Whole::kInt);
        break;
      case Type::kTextList:
        if (!value.is_array()) return wrong(path, "a list of texts", value);
        for (size_t i = 0; i < value.size(); ++i)
          if (!value[i].is_string())
            wrong(path + "[" + std::to_string(i) + "]", "a text", value[i]);
        break;
      case Type::kVersion: {
        int parts[3];
        // The string test comes first, so get<std::string> is never called on another JSON type.
        if (!value.is_string() || !parseVersion(value.get<std::string>(), parts))
          wrong(path, "a version like \"3.0.0\"", value);
        break;
      }
      case Type::kCall: {
        bool known = false;
        // A value matches only when it is a text equal to an entry of kCalls; a number or any
        // other text is reported.
        for (const char* call : kCalls) known = known || (value.is_string() && value == call);
        if (!known) wrong(path, "\"initPlugin\" or \"execute\"", value);
        break;
      }
      case Type::kAnswer:
        // Numbers get the range check: an integer must fit an int, any other number a float. Null,
        // texts and booleans pass untouched.
        if (value.is_number()) return number(value, path, Whole::kInt);
        if (!value.is_null() && !value.is_string() && !value.is_boolean())
          wrong(path, "null, a number or a text", value);
        break;
      case Type::kObject:
        object(value, key.keys, path);
        break;
      case Type::kList:
      case Type::kSteps:
        if (!value.is_array()) return wrong(path, "a list", value);
        for (size_t i = 0; i < value.size(); ++i)
          if (key.type == Type::kList || !isDocumentStep(value[i]))
            object(value[i], key.keys, path + "[" + std::to_string(i) + "]");
        break;
      case Type::kDocuments:
        // Left to setupDocuments, which reports each file's and document's problems as it writes
        // or opens them.
        break;
      case Type::kParameters:
        if (!value.is_object()) return wrong(path, "an object of named parameters", value);
        // Each named parameter may be a text or a number; numbers go through number()'s int or
        // float range check.
        for (const auto& [name, item] : value.items()) {
          if (item.is_number())
            number(item, join(path, name), Whole::kInt);
          else if (!item.is_string())
            wrong(join(path, name), "a text or a number", item);
        }
        break;
      case Type::kIndexedIntegers:
      case Type::kIndexedFloats:
      case Type::kIndexedTexts:
        indexed(value, key.type, path);
        break;
      case Type::kCancels:
        // 0 and 100 pass; 101, -1, 2.0 and "5" are reported.
        if (!value.is_number_integer() || value.get<long long>() < 0 ||
            value.get<long long>() > kMaxUnscriptedCancels)
          wrong(path, ("a whole number from 0 to " + std::to_string(kMaxUnscriptedCancels)).c_str(),
                value);
        break;
      case Type::kFailures:
        if (!value.is_array()) return wrong(path, "a list of host function names", value);
        for (size_t i = 0; i < value.size(); ++i) {
          const std::string at = path + "[" + std::to_string(i) + "]";
          // Objects are checked against the "failure" keys, so they need a "call" and may carry an
          // integer "after". Texts are taken as they are.
          if (value[i].is_object())
            object(value[i], key.keys, at);
          else if (!value[i].is_string())
            wrong(at, "a host function name or {\"call\": name, \"after\": calls}", value[i]);
        }
        break;
    }
  }

  enum class Whole { kInt, kFloat };

  // Whole numbers given for the host's integers must fit an int; other numbers a float.
  void number(const json& value, const std::string& path, Whole whole) {
    // 3000000000 is parsed as unsigned and exceeds 2147483647, so it is reported; -5 is signed and
    // fits.
    if (value.is_number_integer() && whole == Whole::kInt) {
      // Unsigned values are compared as unsigned long long, so values past the range of long long
      // are still compared correctly.
      const bool fits = value.is_number_unsigned()
                            ? value.get<unsigned long long>() <= std::numeric_limits<int>::max()
                            : value.get<long long>() >= std::numeric_limits<int>::min() &&
                                  value.get<long long>() <= std::numeric_limits<int>::max();
      if (!fits) wrong(path, "a whole number from -2147483648 to 2147483647", value);
    } else if (!(std::fabs(value.get<double>()) <= std::numeric_limits<float>::max())) {
      wrong(path, "a number within the range of a float", value);
    }
  }

  // The keys are dialog parameter indices written as texts. A bad index is reported and its value
  // skipped, while the other entries are still checked.
  void indexed(const json& value, Type type, const std::string& path) {
    if (!value.is_object()) return wrong(path, "an object of values by index", value);
    for (const auto& [index, item] : value.items()) {
      if (parseIndex(index) < 0) {
        problems.push_back(where(path) + ": \"" + index +
                           "\" is not an index (a whole number from 0 to 2147483647)");
        continue;
      }
      const std::string at = join(path, index);
      if (type == Type::kIndexedTexts) {
        if (!item.is_string()) wrong(at, "a text", item);
      } else if (type == Type::kIndexedIntegers && !item.is_number_integer()) {
        wrong(at, "a whole number", item);
      } else if (!item.is_number()) {
        wrong(at, "a number", item);
      } else {
        number(item, at, type == Type::kIndexedIntegers ? Whole::kInt : Whole::kFloat);
      }
    }
  }
};

}  // namespace

// Reads exactly three dot-separated decimal parts and requires the text to end after the third.
// "3.0.0" gives {3, 0, 0}, while "3.0", "3.0.0." and "3..0" give false.
bool parseVersion(const std::string& text, int version[3]) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // The dot is consumed only between parts, so a missing dot fails here.
    if (i > 0 && (at == end || *at++ != '.')) return false;
    // A digit must start each part, so from_chars never reads a sign, as in "3.-1.0".
    if (at == end || *at < '0' || *at > '9') return false;
    const auto [next, error] = std::from_chars(at, end, version[i]);
    // A part too large for an int makes from_chars report out of range, and the version is
    // refused.
    if (error != std::errc()) return false;
    at = next;
  }
  return at == end;
}

// "12" gives 12; "", "-1", "+1", "12a" and "2147483648" give -1. Leading zeros are read, so "007"
// gives 7.
int parseIndex(const std::string& text) {
  int index = -1;
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  return error == std::errc() && next == text.data() + text.size() ? index : -1;
}

// Returns the problems in the order the walk met them; an empty list means the scenario passes
// these checks.
std::vector<std::string> checkScenario(const json& scenario) {
  Checker checker;
  checker.object(scenario, "scenario", "");
  return checker.problems;
}

}  // namespace zrhost
