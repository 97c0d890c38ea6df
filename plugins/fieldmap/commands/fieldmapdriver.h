// The command protocol of the fieldmap plug-in's GUI script: one command per call, named by the
// host parameter "Command", with its inputs and results in further host parameters.
#pragma once

#include <functional>
#include <string>

namespace morvane {

// Step codes of the Start command and the unwrapping methods.
inline constexpr int STEP_UNWRAP = 52;
inline constexpr int STEP_COMPUTE_B0 = 54;
inline constexpr int STEP_COMPUTE_PIXSHIFT = 55;
inline constexpr int STEP_UNDISTORT = 56;
inline constexpr int METHOD_MULTIGRID = 65;
inline constexpr int METHOD_RELAXATION = 66;

// The step code of a Procedure text ("Unwrap", "ComputeB0", "ComputePxshift", "Undistort"),
// 0 for any other text.
int procedurestep(const std::string& procedure);

// Runs the command named by "Command" and ends it: success with its log line, failure with
// its log line, "ErrorNr" -1 and "ErrorMsg" the error text. Exceptions pass through.
void runfieldmapcommand();

// Ends a command as failed with the text.
void failcommand(const std::string& error);

// Runs a command so that nothing thrown reaches the host: the error is logged as "morvane >
// Unexpected error: <text>" and the command ends as failed with the text. Always true: the
// outcome reaches the script through "ErrorNr" and "ErrorMsg".
bool executecommand(const std::function<void()>& command);

}  // namespace morvane
