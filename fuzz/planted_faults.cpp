// A fuzz target for the test of the gate and of exploring
// (fuzz/failures_test.sh): the input "plant <kind>" fails in that way, every
// other input passes. Its first input is written to a scratch file, as the
// music readers' inputs are, so the test also sees what a run leaves behind
// (only the first: the gate runs thousands).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/music_fuzz_file.h"

namespace {

// Where a block is put so that the compiler keeps its allocation.
void* volatile sink = nullptr;
// A block from before any input, for an input to free in place of one it
// loses, so that its count of blocks does not show the loss.
void* volatile held = new char[16];

// More than the test's memory limit, in blocks far below it, each touched so
// that the process really holds it.
constexpr size_t kGrowthMb = 512;
constexpr size_t kBlock = 64 << 10;
// More than the test's memory limit, in one block that is never touched (the
// process does not grow by it).
constexpr size_t kHugeBytes = size_t{512} << 20;
// Longer than the test's time limit.
constexpr auto kSlow = std::chrono::seconds(8);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool written = !MusicFuzzFile(Data, Size, ".txt").empty();
  (void)written;
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  if (input == "plant crash") {
    std::vector<char> v(4);
    sink = v.data();
    static_cast<char*>(sink)[Size] = 1;  // past the block's end
  } else if (input == "plant slow") {
    const auto end = std::chrono::steady_clock::now() + kSlow;
    while (std::chrono::steady_clock::now() < end) {
    }
  } else if (input == "plant growth") {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < (kGrowthMb << 20) / kBlock; ++i) {
      blocks.emplace_back(new char[kBlock]);
      std::memset(blocks.back().get(), 1, kBlock);
    }
    // Held until the memory check ends the run, as a reader that grows
    // without end would hold it: libFuzzer's check is a thread that looks
    // at the process's size once a second, and a loaded machine may let it
    // look only long after. Once the input has returned, it would blame the
    // input running then.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  } else if (input == "plant huge") {
    sink = new char[kHugeBytes];
    delete[] static_cast<char*>(sink);
  } else if (input == "plant leak") {
    sink = new char[16];
    sink = nullptr;
  } else if (input == "plant unseen loss" && held) {
    delete[] static_cast<char*>(held);
    held = nullptr;
    sink = new char[16];
    sink = nullptr;
  }
  return 0;
}
