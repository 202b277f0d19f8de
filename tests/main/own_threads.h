// The threads of the test process besides the one asking: a test process
// ends with every thread it started joined, so that the next test never
// starts beside one, and the leak check at exit meets none.
#pragma once

#include <string>
#include <vector>

// Notes the threads that the runtime the program runs under keeps for
// itself (ThreadSanitizer's, say, which it starts at the program's first
// thread and keeps to the end): none of them is a test's. Call it first
// thing in main, before any test starts a thread.
void NoteTheRuntimesOwnThreads();

// Each other thread of this process, as "name (id)", that is still running:
// neither the runtime's own nor one already on its way out (a thread just
// joined can still be closing what it held).
std::vector<std::string> ThreadsBesideThisOne();
