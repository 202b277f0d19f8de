// The fixed run of a fuzz target that the test command makes: every input of
// its corpus, then a fixed number of inputs made from them by a generator
// with a fixed seed. Nothing the run observes steers it (no coverage, no
// clock), so one build on one corpus always tries the same inputs in the same
// order and a commit always gets the same verdict. libFuzzer's own loop, which
// coverage steers, cannot promise that: two runs with one seed part ways
// within a few hundred inputs. Exploring is that loop's job
// (scripts/fuzz.sh).
//
//   fuzz_<what> -tal_gate=<made inputs> -timeout=<s> -rss_limit_mb=<mb>
//               [-seed=<n>] [-artifact_prefix=<p>] [-tal_gate_inputs=<n>] <corpus>...
//
// The limits are libFuzzer's flags with libFuzzer's meaning, and
// scripts/fuzz.sh gives the gate and exploring the same values, so the gate
// fails every input that exploring keeps. An input fails on what libFuzzer stops at: a
// sanitizer's report, an abort or a signal (crash); more than -timeout
// seconds (timeout); a process that holds more than -rss_limit_mb, or one
// allocation above it (oom); memory that the input lost (leak). It is written
// to <p><kind>-<index>, as libFuzzer writes <p><kind>-<sha1>, before the
// process ends, and the log names it.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

// How much an input may allocate between two looks at the process's size.
constexpr size_t kRssLookEvery = size_t{1} << 20;
// libFuzzer's own floor for the length of the inputs it makes.
constexpr size_t kMinMadeLength = 4096;

using TBytes = std::vector<uint8_t>;

// What the signal handlers and the death callback write out. Set before each
// input runs; read only by code that must not allocate.
struct TCurrent {
  const TBytes* volatile Input = nullptr;
  char Prefix[256] = "";  // the kind and the index are appended
  char Index[256] = "";   // the corpus file's name, or made-<n>
  volatile sig_atomic_t Written = 0;
} current;

// The limits, from the command line.
unsigned inputSeconds = 0;
size_t memoryLimit = 0;  // bytes

// Inputs run so far, and the number after which the run stops
// (-tal_gate_inputs, when fuzz.sh looks for the input that lost memory).
long ran = 0;
long lastInput = -1;

// Kept by the allocator's hooks while an input runs, from any thread.
std::atomic<bool> tracing{false};
std::atomic<size_t> mallocs{0};
std::atomic<size_t> frees{0};
std::atomic<size_t> sinceLook{0};

void Say(const char* Text) {
  const ssize_t n = ::write(STDERR_FILENO, Text, std::strlen(Text));
  (void)n;
}

// Async-signal-safe: open, write and close only.
void WriteCurrent(const char* Kind) {
  if (current.Written || !current.Input) return;
  current.Written = 1;
  char path[sizeof current.Prefix + sizeof current.Index + 16];
  size_t at = 0;
  for (const char* part : {static_cast<const char*>(current.Prefix), Kind, "-",
                           static_cast<const char*>(current.Index)})
    for (const char* c = part; *c && at + 1 < sizeof path; ++c) path[at++] = *c;
  path[at] = '\0';
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    const uint8_t* p = current.Input->data();
    size_t left = current.Input->size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::close(fd);
  }
  Say("gate: input ");
  Say(current.Index);
  Say(" failed (");
  Say(Kind);
  Say("); it is written to ");
  Say(path);
  Say("\n");
}

void OnDeath() {
  WriteCurrent("crash");
}

void OnSignal(int Signal) {
  WriteCurrent(Signal == SIGALRM ? "timeout" : "crash");
  if (Signal == SIGALRM) {
    Say("gate: an input ran too long\n");
    ::_exit(70);
  }
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

size_t PeakRss() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) << 10;
}

// Called by the allocator, so it allocates nothing. The process's size is
// looked at every kRssLookEvery bytes asked for, so memory that grows in
// small blocks is caught while its input runs, as libFuzzer's watch catches
// it, and always on the same input.
void OnMalloc(const volatile void*, size_t Size) {
  if (!current.Input) return;
  if (tracing.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  const char* why = nullptr;
  if (Size > memoryLimit)
    why = "gate: the input asked for more memory at once than the limit\n";
  else if (sinceLook.fetch_add(Size, std::memory_order_relaxed) + Size >= kRssLookEvery) {
    sinceLook.store(0, std::memory_order_relaxed);
    if (PeakRss() > memoryLimit) why = "gate: the process grew beyond the memory limit\n";
  }
  if (!why) return;
  WriteCurrent("oom");
  Say(why);
  ::_exit(71);
}
void OnFree(const volatile void*) {
  if (tracing.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
}

// splitmix64: small, and the same everywhere.
class TDraw {
 public:
  explicit TDraw(uint64_t Seed) : state_(Seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t N) { return N == 0 ? 0 : static_cast<size_t>(Next() % N); }

 private:
  uint64_t state_;
};

void PutInt(TBytes& D, size_t At, uint64_t Value, size_t Width, bool BigEndian) {
  if (D.size() < Width || At > D.size() - Width) return;
  for (size_t i = 0; i < Width; ++i) {
    const size_t shift = 8 * (BigEndian ? Width - 1 - i : i);
    D[At + i] = static_cast<uint8_t>(Value >> shift);
  }
}

uint64_t GetInt(const TBytes& D, size_t At, size_t Width, bool BigEndian) {
  uint64_t v = 0;
  for (size_t i = 0; i < Width; ++i) {
    const size_t shift = 8 * (BigEndian ? Width - 1 - i : i);
    v |= uint64_t{D[At + i]} << shift;
  }
  return v;
}

// One change of the kinds that find faults in readers of lengths and counts:
// bits and bytes, boundary numbers of 1, 2 and 4 bytes either way round, small
// steps of a number, cut, grown, moved and spliced runs of bytes.
void Mutate(TBytes& D, const std::vector<TBytes>& Corpus, TDraw& R) {
  static const uint64_t kInteresting[] = {
      0,      1,       0x7f,       0x80,       0xff,       0x100,      0x7fff, 0x8000,
      0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe, 0x40,   0x1000};
  const size_t n = D.size();
  switch (R.Below(12)) {
    case 0:
      if (n) D[R.Below(n)] ^= static_cast<uint8_t>(1u << R.Below(8));
      break;
    case 1:
      if (n) D[R.Below(n)] = static_cast<uint8_t>(R.Next());
      break;
    case 2: {
      const size_t width = size_t{1} << R.Below(3);
      if (n < width) break;
      uint64_t v = kInteresting[R.Below(std::size(kInteresting))];
      if (R.Below(4) == 0) v = n - R.Below(std::min<size_t>(n, 16));  // a size near the input's
      PutInt(D, R.Below(n - width + 1), v, width, R.Below(2) == 1);
      break;
    }
    case 3: {
      const size_t width = size_t{1} << R.Below(3);
      if (n < width) break;
      const size_t at = R.Below(n - width + 1);
      const bool big = R.Below(2) == 1;
      const uint64_t step = 1 + R.Below(16);
      const uint64_t v = GetInt(D, at, width, big);
      PutInt(D, at, R.Below(2) ? v + step : v - step, width, big);
      break;
    }
    case 4:
      if (n) {
        const size_t at = R.Below(n);
        const size_t len = 1 + R.Below(std::min<size_t>(n - at, R.Below(2) ? 16 : n));
        D.erase(D.begin() + at, D.begin() + at + len);
      }
      break;
    case 5: {
      TBytes bytes(1 + R.Below(32));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(R.Next());
      D.insert(D.begin() + R.Below(n + 1), bytes.begin(), bytes.end());
      break;
    }
    case 6:
      D.insert(D.begin() + R.Below(n + 1), 1 + R.Below(128), static_cast<uint8_t>(R.Next()));
      break;
    case 7:
      if (n > 1) {  // a run copied over another place of the same input
        const size_t from = R.Below(n);
        const size_t to = R.Below(n);
        const size_t len = 1 + R.Below(std::min(n - from, n - to));
        std::memmove(D.data() + to, D.data() + from, len);
      }
      break;
    case 8:
      if (n) {  // a run of the input inserted again elsewhere
        const size_t from = R.Below(n);
        const TBytes run(D.begin() + from,
                         D.begin() + from + 1 + R.Below(std::min<size_t>(n - from, 256)));
        D.insert(D.begin() + R.Below(n + 1), run.begin(), run.end());
      }
      break;
    case 9: {  // a run of another input inserted
      const TBytes& o = Corpus[R.Below(Corpus.size())];
      if (o.empty()) break;
      const size_t from = R.Below(o.size());
      const size_t len = 1 + R.Below(std::min<size_t>(o.size() - from, 512));
      D.insert(D.begin() + R.Below(n + 1), o.begin() + from, o.begin() + from + len);
      break;
    }
    case 10: {  // this input's head, another's tail
      const TBytes& o = Corpus[R.Below(Corpus.size())];
      D.resize(R.Below(n + 1));
      const size_t from = R.Below(o.size() + 1);
      D.insert(D.end(), o.begin() + from, o.end());
      break;
    }
    default:
      D.resize(R.Below(n + 1));
      break;
  }
}

std::vector<std::filesystem::path> CorpusFiles(const std::vector<std::string>& Roots) {
  std::vector<std::filesystem::path> files;
  for (const std::string& root : Roots) {
    std::error_code e;
    if (std::filesystem::is_regular_file(root, e)) {
      files.emplace_back(root);
      continue;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root, e);
         !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
      if (it->is_regular_file(e)) files.push_back(it->path());
  }
  // Directory order is the file system's; the run must not depend on it.
  std::sort(files.begin(), files.end());
  return files;
}

TBytes ReadAll(const std::filesystem::path& Path) {
  std::ifstream f(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// FNV-1a over every input tried, lengths included: two runs that print the
// same digest tried the same inputs in the same order.
uint64_t digest = 14695981039346656037ull;

void Digest(const TBytes& Input) {
  const uint64_t size = Input.size();
  for (size_t i = 0; i < sizeof size; ++i)
    digest = (digest ^ static_cast<uint8_t>(size >> (8 * i))) * 1099511628211ull;
  for (const uint8_t b : Input) digest = (digest ^ b) * 1099511628211ull;
}

// One run of the input within the time limit; true when it allocated more
// blocks than it freed.
bool RunCounted(const TBytes& Input) {
  mallocs = 0;
  frees = 0;
  tracing = true;
  ::alarm(inputSeconds);
  LLVMFuzzerTestOneInput(Input.data(), Input.size());
  ::alarm(0);
  tracing = false;
  return mallocs > frees;
}

// As libFuzzer looks for a leak: only after an input that kept blocks, and
// only if it keeps blocks again when run once more (a first use that fills
// a cache does not), is the heap searched for what nothing points to.
bool RunLoses(const TBytes& Input) {
  if (!RunCounted(Input)) return false;
  __lsan_disable();  // what this second run loses is not reported twice
  const bool kept = RunCounted(Input);
  __lsan_enable();
  return kept && __lsan_do_recoverable_leak_check() != 0;
}

// Memory lost that no input's own count showed (an input that loses a block
// and frees one kept from before). Looked for at the end of the run, so that
// it never says it passed before the check at exit says otherwise. The input
// cannot be named here: fuzz.sh runs the first inputs again, fewer and fewer,
// until it finds how many lose the memory; with Last, the last of them is the
// one, and it is written out.
void LookForLostMemory(const TBytes* Last) {
  if (!__lsan_do_recoverable_leak_check()) return;
  if (Last) {
    current.Input = Last;
    WriteCurrent("leak");
    Say("gate: the memory was lost by this input (the leak is shown above)\n");
    ::_exit(72);
  }
  std::fprintf(stderr, "gate: memory was lost that no single input's run showed, after %ld inputs\n",
               ran);
  ::_exit(73);
}

void Run(const TBytes& Input, const char* Index) {
  Digest(Input);
  std::snprintf(current.Index, sizeof current.Index, "%s", Index);
  sinceLook = 0;
  current.Input = &Input;
  if (RunLoses(Input)) {
    WriteCurrent("leak");
    Say("gate: the input lost memory (the leak is shown above)\n");
    ::_exit(72);
  }
  current.Input = nullptr;
  if (++ran == lastInput) {
    LookForLostMemory(&Input);
    std::fprintf(stderr, "gate: the first %ld inputs lost no memory\n", ran);
    std::exit(0);
  }
}

[[noreturn]] void RunGate(long Made, uint64_t Seed, const std::string& Prefix,
                          const std::vector<std::string>& Roots, const char* Program) {
  if (inputSeconds == 0 || memoryLimit == 0) {
    std::fprintf(stderr, "gate: -timeout and -rss_limit_mb are required (scripts/fuzz.sh gives them)\n");
    std::exit(2);
  }
  std::snprintf(current.Prefix, sizeof current.Prefix, "%s", Prefix.c_str());
  __sanitizer_set_death_callback(OnDeath);
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  for (const int s : {SIGABRT, SIGALRM, SIGBUS, SIGFPE, SIGILL}) ::signal(s, OnSignal);

  const std::vector<std::filesystem::path> files = CorpusFiles(Roots);
  std::vector<TBytes> corpus;
  size_t longest = kMinMadeLength;
  for (const auto& f : files) {
    corpus.push_back(ReadAll(f));
    longest = std::max(longest, corpus.back().size());
    Run(corpus.back(), f.filename().c_str());
  }
  if (corpus.empty()) corpus.emplace_back();

  TDraw draw(Seed);
  for (long i = 0; i < Made; ++i) {
    TBytes input = corpus[draw.Below(corpus.size())];
    for (size_t depth = 1 + draw.Below(5); depth > 0; --depth) {
      Mutate(input, corpus, draw);
      if (input.size() > longest) input.resize(longest);
    }
    Run(input, ("made-" + std::to_string(i)).c_str());
  }
  LookForLostMemory(nullptr);
  std::fprintf(stderr,
               "gate %s: %zu corpus inputs and %ld made with seed %llu passed (inputs %016llx)\n",
               std::filesystem::path(Program).filename().c_str(), files.size(), Made,
               static_cast<unsigned long long>(Seed), static_cast<unsigned long long>(digest));
  std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
  long made = -1;
  uint64_t seed = 1;
  std::string prefix = "./";
  std::vector<std::string> roots;
  for (int i = 1; i < *Argc; ++i) {
    const std::string a = (*Argv)[i];
    if (a.rfind("-tal_gate=", 0) == 0)
      made = std::strtol(a.c_str() + 10, nullptr, 10);
    else if (a.rfind("-seed=", 0) == 0)
      seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    else if (a.rfind("-artifact_prefix=", 0) == 0)
      prefix = a.substr(17);
    else if (a.rfind("-tal_gate_inputs=", 0) == 0)
      lastInput = std::strtol(a.c_str() + 17, nullptr, 10);
    else if (a.rfind("-timeout=", 0) == 0)
      inputSeconds = static_cast<unsigned>(std::strtoul(a.c_str() + 9, nullptr, 10));
    else if (a.rfind("-rss_limit_mb=", 0) == 0)
      memoryLimit = static_cast<size_t>(std::strtoull(a.c_str() + 14, nullptr, 10)) << 20;
    else if (!a.empty() && a[0] != '-')
      roots.push_back(a);
  }
  if (made >= 0) RunGate(made, seed, prefix, roots, (*Argv)[0]);
  return 0;
}
