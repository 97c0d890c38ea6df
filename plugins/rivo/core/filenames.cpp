/*
 * Splits and rebuilds file names with plain string searches. The last separator divides folder
 * from file name, and the last "." marks the extension. The text helpers pick out a quoted part, a
 * tail or the trimmed text. Every routine returns a new string and leaves its argument unchanged.
 */
#include "filenames.h"

namespace {

std::size_t lastSeparator(const std::string& name) {
  // npos when the name has neither separator; both callers test for it.
  return name.find_last_of("/\\");
}

}  // namespace

std::string getPath(const std::string& name) {
  const std::size_t at = lastSeparator(name);
  // The separator is kept, so the path can be put directly in front of a file name.
  return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

std::string getFileName(const std::string& name) {
  const std::size_t at = lastSeparator(name);
  return at == std::string::npos ? name : name.substr(at + 1);
}

std::string removeExtension(const std::string& name) {
  // rfind gives npos when there is no ".", and substr(0, npos) is then the whole name;
  // "scan.tar.gz" gives "scan.tar".
  return name.substr(0, name.rfind('.'));
}

std::string replaceExtension(const std::string& name, const std::string& extension) {
  return removeExtension(name) + "." + extension;
}

std::string addToFileName(const std::string& name, const std::string& suffix) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + suffix;
  // "scan.nii" with "_r" becomes "scan_r.nii".
  return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string addToFileNameNewExtension(const std::string& name, const std::string& extension) {
  return removeExtension(name) + extension;
}

std::string replacePath(const std::string& name, const std::string& folder) {
  // No separator is inserted, so `folder` must already end in one.
  return folder + getFileName(name);
}

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

bool hasExtension(const std::string& name, const std::string& extension) {
  const std::string ending = "." + extension;
  return name.size() >= ending.size() &&
         name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

std::string extractPartBetweenQuotes(const std::string& text) {
  const std::size_t first = text.find('"');
  if (first == std::string::npos) return "";
  const std::size_t second = text.find('"', first + 1);
  if (second == std::string::npos) return text.substr(first + 1);
  return text.substr(first + 1, second - first - 1);
}

std::string getLastCharacters(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

std::string removeEnclosingWhiteSpaces(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  // Once a non-blank character is found, `last` is found too, so the length last - first + 1 is at
  // least 1.
  if (first == std::string::npos) return text;
  const std::size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}
