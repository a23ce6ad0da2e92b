#pragma once
// What one process of the simulated board keeps for itself: which bench it uses and the
// log of library calls. Nothing of the bench's state is kept here.

#include <string>
#include <vector>

#include "SimControl.h"

namespace praxensim::session {

// The bench folder this process works on now.
std::string CurrentDir();
void PointAt(const std::string& dir);

void Record(Call call);
std::vector<Call> Calls();
void ClearCalls();

}  // namespace praxensim::session
