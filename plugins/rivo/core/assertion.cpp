#include "assertion.h"

#include <stdexcept>
#include <string>

// Turns a failed check into std::logic_error, joining source, line and condition.
void assertion_failed(const char* source, int line, const char* condition) {
  throw std::logic_error("assertion failure (" + std::string(source) + ":" + std::to_string(line) +
                         "): " + condition);
}
