// The program folder is what ships: copied anywhere, it must run without the
// tree it was built in. Every program and library in it looks for the
// libraries it needs beside itself ($ORIGIN) and nowhere else; a copy whose
// sources and build tree are out of sight (covered by an empty folder in a
// mount namespace of the started program's own, so the machine and the other
// tests see nothing of it) loads every library and starts both programs.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/backend/sdl/xvfb_server.h"
#include "tests/main/real_clock.h"
#include "tests/main/started_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool StartsAsElf(const fs::path& File) {
  char magic[SELFMAG] = {};
  std::ifstream in(File, std::ios::binary);
  return in.read(magic, SELFMAG) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

// What the dynamic loader reads of an ELF file to find its libraries.
struct TElfLinks {
  bool Elf = false;
  std::string Interpreter;               // PT_INTERP, for a program
  std::vector<std::string> SearchPaths;  // DT_RPATH and DT_RUNPATH, split at ':'
  std::vector<std::string> Needed;       // DT_NEEDED
};

// Reads Bytes as a 64-bit little-endian ELF file; anything else, or a file
// cut short, reads as no ELF file.
TElfLinks ReadElfLinks(const std::string& Bytes) {
  TElfLinks out;
  const auto fits = [&](uint64_t Offset, uint64_t Size) {
    return Offset <= Bytes.size() && Size <= Bytes.size() - Offset;
  };
  const auto at = [&](auto& Into, uint64_t Offset) {
    if (!fits(Offset, sizeof Into)) return false;
    std::memcpy(&Into, Bytes.data() + Offset, sizeof Into);
    return true;
  };
  Elf64_Ehdr h;
  if (!at(h, 0) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 ||
      h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB)
    return out;
  for (unsigned i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr p;
    if (!at(p, h.e_phoff + uint64_t{i} * h.e_phentsize)) return out;
    if (p.p_type == PT_INTERP && fits(p.p_offset, p.p_filesz))
      out.Interpreter = std::string(Bytes.data() + p.p_offset, p.p_filesz).c_str();
  }
  std::vector<Elf64_Shdr> sections(h.e_shnum);
  for (unsigned i = 0; i < h.e_shnum; ++i)
    if (!at(sections[i], h.e_shoff + uint64_t{i} * h.e_shentsize)) return out;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[s.sh_link];
    const auto text = [&](uint64_t Offset) {
      if (Offset >= strings.sh_size || !fits(strings.sh_offset, strings.sh_size))
        return std::string();
      const char* p = Bytes.data() + strings.sh_offset + Offset;
      return std::string(p, strnlen(p, strings.sh_size - Offset));
    };
    for (uint64_t e = 0; e + sizeof(Elf64_Dyn) <= s.sh_size; e += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      if (!at(d, s.sh_offset + e) || d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED) out.Needed.push_back(text(d.d_un.d_val));
      if (d.d_tag == DT_RPATH || d.d_tag == DT_RUNPATH) {
        std::istringstream paths(text(d.d_un.d_val));
        for (std::string one; std::getline(paths, one, ':');) out.SearchPaths.push_back(one);
      }
    }
  }
  out.Elf = true;
  return out;
}

// Every ELF file under Folder, by its path relative to Folder.
std::vector<std::pair<std::string, TElfLinks>> ElfFiles(const fs::path& Folder) {
  std::vector<std::pair<std::string, TElfLinks>> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(Folder)) {
    if (!e.is_regular_file() || !StartsAsElf(e.path())) continue;
    TElfLinks links = ReadElfLinks(ReadFile(e.path()));
    if (links.Elf) files.emplace_back(fs::relative(e.path(), Folder).string(), std::move(links));
  }
  std::sort(files.begin(), files.end(),
            [](const auto& A, const auto& B) { return A.first < B.first; });
  return files;
}

bool IsUnder(const fs::path& Path, const fs::path& Folder) {
  const std::string p = fs::weakly_canonical(Path).string() + "/",
                    f = fs::weakly_canonical(Folder).string() + "/";
  return p.compare(0, f.size(), f) == 0;
}

// The trees a copy must do without: the sources and the build tree (when
// it is not inside the sources).
std::vector<std::string> TreesToHide() {
  std::vector<std::string> trees{fs::weakly_canonical(TAL_SOURCE_DIR).string()};
  if (!IsUnder(TAL_BUILD_DIR, TAL_SOURCE_DIR))
    trees.push_back(fs::weakly_canonical(TAL_BUILD_DIR).string());
  return trees;
}

constexpr int kCannotHide = 125;

// In a child about to start a program: covers each of Trees with an empty
// read-only folder in a mount namespace of its own, so that nothing the
// child starts can reach them. Without the right to make one as it is, the
// child makes one in a user namespace of its own. Only system calls: the
// caller may have threads.
bool HideTrees(const std::vector<std::string>& Trees, const std::string& UidMap,
               const std::string& GidMap) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto put = [](const char* File, const std::string& Text) {
      const int fd = open(File, O_WRONLY);
      const bool ok =
          fd >= 0 && write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (!put("/proc/self/uid_map", UidMap) || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/gid_map", GidMap))
      return false;
  }
  // Nothing mounted here may reach the namespace the tests run in.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const std::string& t : Trees)
    if (mount("tal-hidden", t.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=4k") != 0)
      return false;
  return true;
}

struct TStart {
  std::vector<std::string> Argv;
  fs::path Folder;      // the current directory
  fs::path Output;      // stdout and stderr
  std::string Display;  // "" for none
};

// Starts Start.Argv with the sources and the build tree out of sight.
pid_t StartHidden(const TStart& Start) {
  const std::vector<std::string> trees = TreesToHide();
  const std::string uidMap = "0 " + std::to_string(getuid()) + " 1",
                    gidMap = "0 " + std::to_string(getgid()) + " 1";
  std::vector<char*> argv;
  for (const std::string& a : Start.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(Start.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
    if (!HideTrees(trees, uidMap, gidMap)) {
      static const char why[] = "the build tree cannot be hidden here\n";
      (void)!write(STDERR_FILENO, why, sizeof why - 1);
      _exit(kCannotHide);
    }
    if (chdir(Start.Folder.c_str()) != 0) _exit(126);
    unsetenv("WAYLAND_DISPLAY");
    if (Start.Display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", Start.Display.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    signal(SIGTERM, SIG_DFL);
    // A sanitizer's finding (a leak at its end, say) must not pass for the
    // program's own status.
    setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1", 1);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:abort_on_error=1", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Whether the sources and the build tree can be hidden from a program here:
// as root, or as a user who may make user namespaces.
bool CanHide(const fs::path& Folder) {
  TStartedProgram probe(StartHidden({{"/bin/true"}, Folder, Folder / "probe.txt", ""}));
  return probe.Exit() == 0;
}

// A copy of the program folder in a new place, away from the trees.
class ProgramFolderCopy : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(TAL_BIN_DIR) / "data" / "graphic" / "data.dan"))
        << "no data folder";
    root_ = fs::temp_directory_path() / ("tal_copied_folder_" + std::to_string(getpid()));
    for (const std::string& t : TreesToHide())
      ASSERT_FALSE(IsUnder(root_, t)) << "the temporary folder lies in " << t;
    fs::remove_all(root_);
    fs::create_directories(root_);
    copy_ = root_ / "Taloren";
    fs::copy(TAL_BIN_DIR, copy_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(copy_ / "game.INI");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, copy_;
};

// The table of every program and library in the folder: each is an ELF
// file whose search path is empty or $ORIGIN alone, and that names no
// library by a path. The programs and libraries that ship must be among
// them, or the table proves nothing.
TEST(ProgramFolder, EveryProgramAndLibrarySearchesOnlyBesideItself) {
  const auto files = ElfFiles(TAL_BIN_DIR);
  std::vector<std::string> names;
  for (const auto& [name, links] : files) {
    names.push_back(name);
    for (const std::string& p : links.SearchPaths)
      EXPECT_TRUE(p == "$ORIGIN" || p == "${ORIGIN}") << name << " searches " << p;
    for (const std::string& n : links.Needed)
      EXPECT_EQ(n.find('/'), std::string::npos) << name << " needs " << n << " by its path";
  }
  for (const char* shipped :
       {"talgame", "talsetup", "libbass.so", "libbasswma.so", "libtal_audio_core.so"})
    EXPECT_NE(std::find(names.begin(), names.end(), shipped), names.end())
        << shipped << " is not an ELF file of the folder";
}

// The dynamic loader lists what each program and library of the copy needs,
// with the trees out of sight: every library is found.
TEST_F(ProgramFolderCopy, EveryLibraryLoadsWithTheBuildTreeOutOfSight) {
  if (!CanHide(root_)) GTEST_SKIP() << "no mount namespace can be made here";
  const auto files = ElfFiles(copy_);
  const auto game =
      std::find_if(files.begin(), files.end(), [](const auto& F) { return F.first == "talgame"; });
  ASSERT_NE(game, files.end());
  const std::string loader = game->second.Interpreter;
  ASSERT_FALSE(loader.empty()) << "talgame names no dynamic loader";
  for (const auto& [name, links] : files) {
    const fs::path out = root_ / "list.txt";
    TStartedProgram list(
        StartHidden({{loader, "--list", (copy_ / name).string()}, copy_, out, ""}));
    const int status = list.Exit();
    const std::string listed = ReadFile(out);
    EXPECT_EQ(status, 0) << name << ":\n" << listed;
    EXPECT_EQ(listed.find("not found"), std::string::npos) << name << ":\n" << listed;
  }
}

// Whether Pid has mapped File.
bool Maps(pid_t Pid, const fs::path& File) {
  return ReadFile("/proc/" + std::to_string(Pid) + "/maps").find(" " + File.string() + "\n") !=
         std::string::npos;
}

// Both programs of the copy start under a virtual X server with the trees
// out of sight: the window shows (the game's with its audio library and the
// add-on loaded from beside it), no box is raised, and each ends at a signal
// with status 0. Time is given as only a hang needs; none is asserted.
TEST_F(ProgramFolderCopy, BothProgramsStartWithTheBuildTreeOutOfSight) {
  const std::string xvfb = TXvfbServer::Find();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  if (!CanHide(root_)) GTEST_SKIP() << "no mount namespace can be made here";
  TXvfbServer server;
  ASSERT_TRUE(server.Start(xvfb, "800x600x24")) << server.Failure();

  const struct {
    const char* Program;
    std::vector<const char*> Loads;  // libraries it loads beside itself once shown
  } programs[] = {
      {"talsetup", {"libtal_audio_core.so"}},
      {"talgame", {"libtal_audio_core.so", "libbass.so", "libbasswma.so"}},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.Program);
    const fs::path output = root_ / (std::string(p.Program) + ".txt");
    TStartedProgram program(
        StartHidden({{(copy_ / p.Program).string()}, copy_, output, server.Display()}));
    ASSERT_GT(program.Pid(), 0);
    const bool up = WaitOnRealClock(
        [&] {
          if (program.Ended()) return true;
          for (const char* lib : p.Loads)
            if (!Maps(program.Pid(), copy_ / lib)) return false;
          return std::system(("DISPLAY=" + server.Display() +
                              " xdotool search --onlyvisible --name Taloren >/dev/null 2>&1")
                                 .c_str()) == 0;
        },
        250ms, 90s);
    ASSERT_TRUE(up && !program.Ended()) << "it did not come up:\n" << ReadFile(output);
    kill(program.Pid(), SIGTERM);
    const int status = program.Exit();
    const std::string said = ReadFile(output);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(MessageBoxLines(said), std::vector<std::string>{}) << said;
  }
}

}  // namespace
