// One field of a text header ("Key:" then a value), remembering the column layout it was read
// with so that a header read and written again keeps its value column.
//
// The width is the key's length plus the blanks and tabs that followed it in the file; the key
// is written padded with blanks to that width (never cut). Numbers use the stream's number
// parsing and formatting, a bool is the number 0 or 1, and a text value is the rest of the
// line without trailing white space, taken out of double quotes when it holds one and written
// back between them. The readers never throw: a value that cannot be parsed leaves the stream
// failed, which ends a header reader's loop.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

// Takes the key just read (for example "NrOfVolumes:"): name is the key without its last
// character, width the key's length plus every blank or tab that follows it, consumed.
void getNameAndWidth(std::istream& in, const std::string& key, std::string& name, int32_t& width);

template <class T>
class Line {
 public:
  Line() = default;
  Line(const std::string& name, const T& value, int32_t width) { set(name, value, width); }

  void set(const std::string& name, const T& value, int32_t width) {
    name_ = name;
    value_ = value;
    width_ = width;
    set_ = true;
  }

  // Reads the value after `key`; the rest of a number's text line is left in the stream.
  void readLine(std::istream& in, const std::string& key);
  // Writes "name:" padded to the width, the value and `lineEnds` line ends, when set.
  void printLineIfAllSet(std::ostream& out, int lineEnds) const;

  // Changes the value only; the set flag stays as it is.
  void updateValue(const T& value) { value_ = value; }
  Line& operator=(const T& value) {
    value_ = value;
    return *this;
  }

  bool isSet() const { return set_; }
  const std::string& getName() const { return name_; }
  int32_t getWidth() const { return width_; }
  bool isQuoted() const { return quoted_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  operator T() const { return value_; }

  // For the yes/no readers below.
  void markRead(const std::string& name, int32_t width) {
    name_ = name;
    width_ = width;
    set_ = true;
  }

 private:
  std::string name_;
  T value_{};
  int32_t width_ = 0;
  bool quoted_ = false;  // text lines only
  bool set_ = false;
};

// A flag written "YES" or "NO": false when the value begins with "N" or "n", true otherwise;
// the rest of the text line is read and dropped.
void readYesNo(Line<bool>& line, std::istream& in, const std::string& key);
void printYesNoIfAllSet(const Line<bool>& line, std::ostream& out, int lineEnds);

namespace line_detail {
void writeKey(std::ostream& out, const std::string& name, int32_t width);
void writeLineEnds(std::ostream& out, int lineEnds);
}  // namespace line_detail

template <class T>
void Line<T>::readLine(std::istream& in, const std::string& key) {
  getNameAndWidth(in, key, name_, width_);
  if constexpr (std::is_same_v<T, std::string>) {
    quoted_ = false;
    std::string rest;
    std::getline(in, rest);
    rest.erase(rest.find_last_not_of(" \t\n\v\f\r") + 1);
    const std::size_t first = rest.find('"');
    if (first == std::string::npos) {
      value_ = rest;
    } else {
      quoted_ = true;
      const std::size_t last = rest.rfind('"');
      value_ = last == first ? rest.substr(first + 1) : rest.substr(first + 1, last - first - 1);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    int number = 0;
    in >> number;
    // Only 0 and 1 are flags; another number fails like a word would.
    if (in && number != 0 && number != 1) in.setstate(std::ios::failbit);
    value_ = number != 0;
  } else {
    in >> value_;
  }
  set_ = true;
}

template <class T>
void Line<T>::printLineIfAllSet(std::ostream& out, int lineEnds) const {
  if (!set_) return;
  line_detail::writeKey(out, name_, width_);
  if constexpr (std::is_same_v<T, std::string>) {
    if (quoted_)
      out << '"' << value_ << '"';
    else
      out << value_;
  } else if constexpr (std::is_same_v<T, bool>) {
    out << (value_ ? '1' : '0');
  } else {
    out << value_;
  }
  line_detail::writeLineEnds(out, lineEnds);
}
