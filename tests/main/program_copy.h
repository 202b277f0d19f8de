// For tests that start a real program from a folder of their own.
#pragma once

#include <string>

// Copies Program (a file of the built program folder) to To, and links
// beside the copy every shared library of the folder it came from that is
// not there yet: the programs look for their libraries beside themselves and
// nowhere else, as in the folder that ships.
void CopyProgram(const std::string& Program, const std::string& To);
