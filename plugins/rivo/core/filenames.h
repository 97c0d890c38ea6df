// File-name and small text routines. Folder separators are "/" and "\"; comparisons are
// case-sensitive. The extension is what follows the last "." of the whole name, so a "." in a
// folder name counts when the file name has none.
#pragma once

#include <cstddef>
#include <string>

// The folder part up to and including the last separator; "" when there is none.
std::string getPath(const std::string& name);
// The part after the last separator; the whole name when there is none.
std::string getFileName(const std::string& name);
// Everything before the last "."; the whole name when there is none.
std::string removeExtension(const std::string& name);
// removeExtension(name) + "." + extension.
std::string replaceExtension(const std::string& name, const std::string& extension);
// `suffix` inserted before the last "."; appended when there is none.
std::string addToFileName(const std::string& name, const std::string& suffix);
// removeExtension(name) + extension, no "." added.
std::string addToFileNameNewExtension(const std::string& name, const std::string& extension);
// folder + getFileName(name).
std::string replacePath(const std::string& name, const std::string& folder);
// A name without a folder: not empty, not "." or "..", without a separator ("/" or "\").
bool isPlainFileName(const std::string& name);
// Whether the name ends in "." + extension.
bool hasExtension(const std::string& name, const std::string& extension);
// The text between the first and the second double quote; everything after the first when
// there is only one; "" when there is none.
std::string extractPartBetweenQuotes(const std::string& text);
// The last n characters; the whole text when it is shorter.
std::string getLastCharacters(const std::string& text, std::size_t n);
// The text without leading and trailing white space; a text of white space only is returned as
// it is.
std::string removeEnclosingWhiteSpaces(const std::string& text);

// The white space these routines and the header reader trim: blank, tab, line feed, vertical
// tab, form feed, carriage return.
inline constexpr const char* kWhiteSpace = " \t\n\v\f\r";
