// The host's named integer script parameters as the plug-in reads and writes them (its texts go
// through the kit's zr::getStringParameter and zr::setStringParameter), and the splitting of
// the newline-separated file lists the script passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The characters of `text` followed by one NUL: a writable copy for the host functions.
std::vector<char> string_to_vector(const std::string& text);

int get_int_parameter(const std::string& name);
bool get_bool_parameter(const std::string& name);
void set_int_parameter(const std::string& name, int value);

// The pieces of `text` between "\n" characters, in order; empty pieces are dropped, nothing
// else is trimmed (a carriage return stays part of its piece).
std::vector<std::string> split_string(const std::string& text);

// Decimal text of a 64-bit signed integer.
std::string to_string(int64_t value);
