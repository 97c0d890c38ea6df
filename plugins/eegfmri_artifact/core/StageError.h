// The one failure a stage of an artifact run reports: the text the user is shown and, when a
// file could not be read or written, the errno of that access (its description follows the
// text in the message).
#pragma once

#include <stdexcept>
#include <string>

namespace artifact {

class StageError : public std::runtime_error {
 public:
  explicit StageError(const std::string& text) : std::runtime_error(text) {}
  StageError(const std::string& text, int error)
      : std::runtime_error(text), fileAccess_(true), error_(error) {}
  bool FileAccess() const { return fileAccess_; }
  int ErrorNumber() const { return error_; }

 private:
  bool fileAccess_ = false;
  int error_ = 0;
};

}  // namespace artifact
