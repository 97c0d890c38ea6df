// One call of the map similarity plot's GUI script, after the host check: the command in
// "Command" and everything it loads, checks or plots. Its result is execute's.
#pragma once

namespace mdss {

bool runCall();

}  // namespace mdss
