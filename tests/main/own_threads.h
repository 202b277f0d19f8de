// The threads of the test process besides the one asking: a test process
// ends with every thread it started joined, so that the leak check at exit,
// which stops every thread, never meets one still running or ending.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// Each other thread of this process, as "name (id)", that is still there
// after up to Grace: a thread just joined may take a moment to be gone.
std::vector<std::string> ThreadsBesideThisOne(std::chrono::milliseconds Grace);
