// The test hook of FileReadAt: a disk whose reads fail from some offset on,
// as one with a bad sector does. Process-wide, for the tests of the audio
// library, which reads its files through FileReadAt.
#pragma once

#include <cstdint>

// Every read through FileReadAt that reaches offset At or beyond, of any
// file, fails there with EIO (the bytes before it are read); -1 takes the
// hook back.
void FailFileReadsFrom(int64_t At);
