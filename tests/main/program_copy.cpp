#include "tests/main/program_copy.h"

#include <filesystem>

namespace fs = std::filesystem;

void CopyProgram(const std::string& Program, const std::string& To) {
  fs::copy_file(Program, To);
  const fs::path from = fs::path(Program).parent_path(), beside = fs::path(To).parent_path();
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    if (!e.is_regular_file() || e.path().extension() != ".so") continue;
    const fs::path link = beside / e.path().filename();
    if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(e.path(), link);
  }
}
