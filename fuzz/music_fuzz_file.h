// The music readers take file names: each input is written to one file of the
// process's scratch folder first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/scratch_folder.h"

inline std::string MusicFuzzFile(const uint8_t* Data, size_t Size, const char* Ext) {
  const std::string path = ScratchFolder() + "input" + Ext;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(Data, 1, Size, f);
    std::fclose(f);
  }
  return path;
}
