// Preconditions of the reversed phase-encoding library. A broken one throws std::logic_error
// with the text "assertion failure (<source>:<line>): <condition>", where source and line are
// fixed names of the check (not the position in this build's files), so the texts users and
// tests see stay stable when the code moves.
#pragma once

[[noreturn]] void assertion_failed(const char* source, int line, const char* condition);

// Checks `condition`; on failure throws with the given source name, line and the condition's
// own text.
#define RIVO_ASSERT(condition, source, line) \
  ((condition) ? static_cast<void>(0) : assertion_failed(source, line, #condition))
