/*
 * Non-template helpers of Line: measuring a key's width, reading yes/no flags, and writing the
 * padded key and line ends that both print functions share.
 */
#include "Line.h"

#include <limits>

void getNameAndWidth(std::istream& in, const std::string& key, std::string& name, int32_t& width) {
  // An empty key gives an empty name instead of a substr with a wrapped length.
  name = key.empty() ? key : key.substr(0, key.size() - 1);
  // A header is outside input: a run of blanks longer than any column stops counting instead
  // of overflowing.
  int64_t columns = static_cast<int64_t>(key.size());
  for (int next = in.peek(); next == ' ' || next == '\t'; next = in.peek()) {
    in.get();
    ++columns;
  }
  width = static_cast<int32_t>(std::min<int64_t>(columns, std::numeric_limits<int32_t>::max()));
}

void readYesNo(Line<bool>& line, std::istream& in, const std::string& key) {
  std::string name;
  int32_t width = 0;
  getNameAndWidth(in, key, name, width);
  const int first = in.peek();
  // The first character is only looked at, not taken; anything but N or n, end of file included,
  // counts as true.
  line.updateValue(!(first == 'N' || first == 'n'));
  line.markRead(name, width);
  std::string rest;
  std::getline(in, rest);
}

void printYesNoIfAllSet(const Line<bool>& line, std::ostream& out, int lineEnds) {
  if (!line.isSet()) return;
  line_detail::writeKey(out, line.getName(), line.getWidth());
  out << (line.value() ? "YES" : "NO");
  line_detail::writeLineEnds(out, lineEnds);
}

namespace line_detail {

void writeKey(std::ostream& out, const std::string& name, int32_t width) {
  out << name << ':';
  const int64_t key = static_cast<int64_t>(name.size()) + 1;
  // The width counts the colon: name "TR" with width 7 gets four blanks, and a width below the
  // key's length adds none.
  if (width > key) out << std::string(static_cast<std::size_t>(width - key), ' ');
}

void writeLineEnds(std::ostream& out, int lineEnds) {
  for (int i = 0; i < lineEnds; ++i) out << '\n';
}

}  // namespace line_detail
