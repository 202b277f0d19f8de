// The folder where a fuzz target puts the files its readers must be given by
// name: made under $TMPDIR on first use and removed when the process ends.
// A process that crashes cannot remove it, so scripts/fuzz.sh gives every run
// a TMPDIR of its own and removes that: no run leaves anything behind.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline const std::string& ScratchFolder() {
  struct TFolder {
    std::string Path;
    TFolder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "tal_fuzz_XXXXXX").string();
      if (!::mkdtemp(pattern.data())) std::abort();
      Path = pattern + "/";
    }
    ~TFolder() {
      std::error_code e;
      std::filesystem::remove_all(Path, e);
    }
  };
  static const TFolder folder;
  return folder.Path;
}
