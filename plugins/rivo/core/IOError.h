// The error types through which file failures of the reversed phase-encoding library travel to
// the driver, which shows "Error: " followed by the text.
#pragma once

#include <stdexcept>
#include <string>

// Common base of the three file errors; not thrown on its own.
class IOError : public std::runtime_error {
 protected:
  explicit IOError(const std::string& message) : std::runtime_error(message) {}
  explicit IOError(const char* message) : std::runtime_error(message) {}
};

// A binary read failed, or a data file does not hold what its header announces.
class ReadFileError : public IOError {
 public:
  explicit ReadFileError(const std::string& message) : IOError(message) {}
  explicit ReadFileError(const char* message) : IOError(message) {}
};

// A binary write failed, or a header or data file cannot be created.
class WriteFileError : public IOError {
 public:
  explicit WriteFileError(const std::string& message) : IOError(message) {}
  explicit WriteFileError(const char* message) : IOError(message) {}
};

// A file cannot be opened for reading.
class OpenFileError : public IOError {
 public:
  explicit OpenFileError(const std::string& message) : IOError(message) {}
  explicit OpenFileError(const char* message) : IOError(message) {}
};
