// A settings struct bound to the script's named parameters by one table, read, written and
// logged in one call each:
//
//   struct Settings { float TR = 0; int PASL = 0; std::string Name; };
//   const zr::ParameterTable<Settings> kSettings = {
//       {"TR", &Settings::TR}, {"PASL", &Settings::PASL}, {"Name", &Settings::Name}};
//   Settings s = kSettings.read();   // zrGetFloatParameter("TR"), zrGetIntParameter("PASL"), ...
//   kSettings.write(s);
//
// The field's type picks the host call: an int field goes through the integer calls, a float
// field through the float calls, a std::string field through the string calls, so the
// parameter keeps the kind the script declared. Rows are read and written in table order.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "zr/host_api.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace zr {

template <class Settings>
struct ParameterRow {
  using Field = std::variant<int Settings::*, float Settings::*, std::string Settings::*>;

  ParameterRow(const char* name, int Settings::*field) : name(name), field(field) {}
  ParameterRow(const char* name, float Settings::*field) : name(name), field(field) {}
  ParameterRow(const char* name, std::string Settings::*field) : name(name), field(field) {}

  const char* name;
  Field field;
};

template <class Settings>
class ParameterTable {
 public:
  using Row = ParameterRow<Settings>;

  ParameterTable(std::initializer_list<Row> rows) : rows_(rows) {}

  const std::vector<Row>& rows() const { return rows_; }

  // Every row's parameter into its field.
  void read(Settings& settings) const {
    for (const Row& row : rows_)
      std::visit(
          [&](auto member) {
            if constexpr (Reachable<decltype(member)>) readField(row.name, settings.*member);
          },
          row.field);
  }
  Settings read() const {
    Settings settings{};
    read(settings);
    return settings;
  }

  // Every row's field into its parameter.
  void write(const Settings& settings) const {
    for (const Row& row : rows_)
      std::visit(
          [&](auto member) {
            if constexpr (Reachable<decltype(member)>) writeField(row.name, settings.*member);
          },
          row.field);
  }

  // "<name>: <value>" for every row, numbers in the default stream form (6 significant digits).
  std::vector<std::string> describe(const Settings& settings) const {
    std::vector<std::string> lines;
    for (const Row& row : rows_)
      std::visit(
          [&](auto member) {
            if constexpr (Reachable<decltype(member)>) {
              std::ostringstream line;
              line << row.name << ": " << settings.*member;
              lines.push_back(line.str());
            }
          },
          row.field);
    return lines;
  }

  // The description, one log line per row.
  void log(const Settings& settings, const Log& log) const {
    for (const std::string& line : describe(settings)) log(line);
  }

 private:
  // A struct smaller than a std::string cannot hold one, so its table has no string row: that
  // alternative's code is left out (optimising, GCC reports the never-taken path as an access
  // past the struct).
  template <class Member>
  static constexpr bool Reachable = !std::is_same_v<Member, std::string Settings::*> ||
                                    sizeof(Settings) >= sizeof(std::string);

  static void readField(const char* name, int& value) { value = zrGetIntParameter(name); }
  static void readField(const char* name, float& value) { value = zrGetFloatParameter(name); }
  static void readField(const char* name, std::string& value) { value = getStringParameter(name); }
  static void writeField(const char* name, int value) { zrSetIntParameter(name, value); }
  static void writeField(const char* name, float value) { zrSetFloatParameter(name, value); }
  static void writeField(const char* name, const std::string& value) {
    zrSetStringParameter(name, value.c_str());
  }

  std::vector<Row> rows_;
};

}  // namespace zr
