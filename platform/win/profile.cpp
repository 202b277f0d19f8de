#include "platform/win/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "platform/win/casefold.h"
#include "platform/win/clock.h"
#include "platform/win/paths.h"
#include "platform/win/profile_seam.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The line without its line end.
std::string_view Content(std::string_view Raw) {
  std::string_view v(Raw);
  if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
  if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  return v;
}

// A section header "[name]"; the name is what stands between the brackets
// (to the end of the line when the closing bracket is missing), trimmed.
bool SectionName(std::string_view Raw, std::string_view& Name) {
  std::string_view c = TrimView(Content(Raw));
  if (c.empty() || c.front() != '[') return false;
  c.remove_prefix(1);
  size_t close = c.find(']');
  if (close != std::string_view::npos) c = c.substr(0, close);
  Name = TrimView(c);
  return true;
}

bool IsComment(std::string_view c) {
  return !c.empty() && c.front() == ';';
}

// A "key=value" line (comments are not keys).
bool KeyValue(std::string_view Raw, std::string_view& Key, std::string_view& Value) {
  std::string_view c = Content(Raw);
  std::string_view t = TrimView(c);
  if (t.empty() || IsComment(t) || t.front() == '[') return false;
  size_t eq = c.find('=');
  if (eq == std::string_view::npos) return false;
  Key = TrimView(c.substr(0, eq));
  Value = TrimView(c.substr(eq + 1));
  return true;
}

std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool HasAny(std::string_view s, const char* chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// Names and values that would change the file's structure are refused rather
// than written: a line break in a value would plant foreign lines.
bool ValidSection(std::string_view s) {
  return !HasAny(s, "]\r\n") && !TrimView(s).empty();
}
bool ValidKey(std::string_view s) {
  std::string_view t = TrimView(s);
  return !t.empty() && !HasAny(s, "=\r\n") && t.front() != '[' && t.front() != ';';
}
bool ValidValue(std::string_view s) {
  return !HasAny(s, "\r\n");
}

}  // namespace

// The text is kept as one string and walked line by line: a lookup reads the
// file at most once, so memory and time grow with the file's size and never
// with the square of its lines. The section last looked in is remembered
// with its keys, so that a run of lookups in one section walks it once.

namespace {

// The line that starts at Begin, its line end included.
std::string_view LineAt(const std::string& Text, size_t Begin) {
  size_t nl = Text.find('\n', Begin);
  size_t end = nl == std::string::npos ? Text.size() : nl + 1;
  return std::string_view(Text).substr(Begin, end - Begin);
}

// Names compared without case, as a key for a set of names already seen.
std::string Folded(std::string_view Name) {
  std::string out(Name);
  for (char& c : out) c = static_cast<char>(CaseFold(static_cast<uint8_t>(c)));
  return out;
}

// Names repeat in hand-edited files; each is listed once, as first spelt.
void AddOnce(std::vector<std::string>& Names, std::unordered_set<std::string>& Seen,
             std::string_view Name) {
  if (Seen.insert(Folded(Name)).second) Names.emplace_back(Name);
}

}  // namespace

void TProfileText::Parse(std::string_view Text) {
  bom_.clear();
  // A file saved by an editor that marks UTF-8 must still show its first
  // section.
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = std::string(Text.substr(0, 3));
    Text.remove_prefix(3);
  }
  text_ = std::string(Text);
  cache_.Valid = false;
}

const TProfileText::TSectionCache& TProfileText::CachedSection(std::string_view Section,
                                                               bool Index) const {
  // Reading the settings asks for a dozen keys and more of a section in a
  // row; four lookups are taken for such a run.
  constexpr int kRun = 4;
  std::string name = Folded(TrimView(Section));
  if (cache_.Valid && cache_.Name == name) {
    if (++cache_.Lookups >= kRun) Index = true;
  } else {
    cache_ = TSectionCache();
    cache_.Valid = true;
    cache_.Name = std::move(name);
    cache_.Header = FindSection(Section);
  }
  if (!Index || cache_.Indexed || cache_.Header == npos) return cache_;
  cache_.Indexed = true;
  cache_.End = SectionEnd(cache_.Header);
  cache_.Append = cache_.Header + LineAt(text_, cache_.Header).size();
  for (size_t p = cache_.Append; p < cache_.End;) {
    std::string_view line = LineAt(text_, p), k, v;
    if (KeyValue(line, k, v)) cache_.Keys.emplace(Folded(k), p);
    p += line.size();
    if (!TrimView(Content(line)).empty()) cache_.Append = p;
  }
  return cache_;
}

void TProfileText::ShiftCache(size_t At, size_t Delta) {
  if (cache_.Header != npos && cache_.Header >= At) cache_.Header += Delta;
  if (cache_.End >= At) cache_.End += Delta;
  if (cache_.Append >= At) cache_.Append += Delta;
  for (auto& [key, line] : cache_.Keys)
    if (line >= At) line += Delta;
}

std::string TProfileText::Text() const {
  return bom_ + text_;
}

std::string TProfileText::Newline() const {
  size_t nl = text_.find('\n');
  if (nl == std::string::npos) return "\r\n";
  return nl > 0 && text_[nl - 1] == '\r' ? "\r\n" : "\n";
}

size_t TProfileText::FindSection(std::string_view Section) const {
  std::string_view want = TrimView(Section);
  for (size_t p = 0; p < text_.size();) {
    if (text_[p] == '\n') {  // blank lines may be millions; pass them cheaply
      ++p;
      continue;
    }
    std::string_view line = LineAt(text_, p), name;
    if (SectionName(line, name) && SameFolded(name, want)) return p;
    p += line.size();
  }
  return npos;
}

size_t TProfileText::SectionEnd(size_t Header) const {
  size_t p = Header + LineAt(text_, Header).size();
  while (p < text_.size()) {
    if (text_[p] == '\n') {
      ++p;
      continue;
    }
    std::string_view line = LineAt(text_, p), name;
    if (SectionName(line, name)) break;
    p += line.size();
  }
  return p;
}

template <class F>
void TProfileText::ForEachKeyLine(size_t Header, F&& Fn) const {
  const size_t end = SectionEnd(Header);
  for (size_t p = Header + LineAt(text_, Header).size(); p < end;) {
    std::string_view line = LineAt(text_, p), k, v;
    if (KeyValue(line, k, v) && !Fn(p, k, v)) return;
    p += line.size();
  }
}

size_t TProfileText::FindKey(size_t Header, std::string_view Key) const {
  std::string_view want = TrimView(Key);
  size_t found = npos;
  ForEachKeyLine(Header, [&](size_t p, std::string_view k, std::string_view) {
    if (!SameFolded(k, want)) return true;
    found = p;
    return false;
  });
  return found;
}

std::optional<std::string> TProfileText::Get(std::string_view Section, std::string_view Key) const {
  const TSectionCache& c = CachedSection(Section, false);
  if (c.Header == npos) return std::nullopt;
  size_t k = npos;
  if (c.Indexed) {
    auto found = c.Keys.find(Folded(TrimView(Key)));
    if (found != c.Keys.end()) k = found->second;
  } else {
    k = FindKey(c.Header, Key);
  }
  if (k == npos) return std::nullopt;
  std::string_view key, value;
  KeyValue(LineAt(text_, k), key, value);
  return Unquote(value);
}

template <class F>
void TProfileText::ForEachKey(std::string_view Section, F&& Fn) const {
  size_t h = FindSection(Section);
  if (h == npos) return;
  ForEachKeyLine(h, [&](size_t, std::string_view k, std::string_view v) {
    Fn(k, v);
    return true;
  });
}

std::vector<std::string> TProfileText::SectionNames() const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (size_t p = 0; p < text_.size();) {
    if (text_[p] == '\n') {
      ++p;
      continue;
    }
    std::string_view line = LineAt(text_, p), name;
    if (SectionName(line, name)) AddOnce(out, seen, name);
    p += line.size();
  }
  return out;
}

std::vector<std::string> TProfileText::KeyNames(std::string_view Section) const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  ForEachKey(Section, [&](std::string_view k, std::string_view) { AddOnce(out, seen, k); });
  return out;
}

std::vector<std::string> TProfileText::SectionLines(std::string_view Section) const {
  std::vector<std::string> out;
  ForEachKey(Section, [&](std::string_view k, std::string_view v) {
    out.push_back(std::string(k) + "=" + Unquote(v));
  });
  return out;
}

void TProfileText::Set(std::string_view Section, std::string_view Key, std::string_view Value) {
  std::string nl = Newline();
  std::string key(TrimView(Key));
  std::string line = key + "=" + std::string(TrimView(Value));
  const TSectionCache& c = CachedSection(Section, true);
  if (c.Header == npos) {
    if (!text_.empty() && text_.back() != '\n') text_ += nl;
    text_ += "[" + std::string(TrimView(Section)) + "]" + nl + line + nl;
    cache_.Valid = false;
    return;
  }
  auto found = c.Keys.find(Folded(key));
  if (found != c.Keys.end()) {
    // The key keeps its spelling and its line end.
    const size_t k = found->second;
    std::string_view raw = LineAt(text_, k), oldKey, oldValue;
    KeyValue(raw, oldKey, oldValue);
    const size_t content = Content(raw).size();
    const std::string replaced = std::string(oldKey) + "=" + std::string(TrimView(Value));
    text_.replace(k, content, replaced);
    ShiftCache(k + 1, replaced.size() - content);
  } else {
    // A new key goes after the section's last non-blank line.
    const size_t at = c.Append;
    std::string insert = line + nl;
    if (text_[at - 1] != '\n') insert = nl + insert;
    text_.insert(at, insert);
    ShiftCache(at, insert.size());
    cache_.Keys.emplace(Folded(key), at + insert.size() - line.size() - nl.size());
  }
  // A name or value that is not one line changes more than the cache knows.
  if (!ValidKey(Key) || !ValidValue(Value)) cache_.Valid = false;
}

bool TProfileText::DeleteKey(std::string_view Section, std::string_view Key) {
  size_t h = FindSection(Section);
  if (h == npos) return false;
  size_t k = FindKey(h, Key);
  if (k == npos) return false;
  text_.erase(k, LineAt(text_, k).size());
  cache_.Valid = false;
  return true;
}

bool TProfileText::DeleteSection(std::string_view Section) {
  size_t h = FindSection(Section);
  if (h == npos) return false;
  text_.erase(h, SectionEnd(h) - h);
  cache_.Valid = false;
  return true;
}

// ---- Files -------------------------------------------------------------------

namespace {

// A real game.INI holds a few kilobytes; anything this large is not one, and
// reading it would only cost time and memory.
constexpr off_t MaxProfileBytes = off_t{1} << 20;

TProfileFileCalls& FileCalls() {
  static TProfileFileCalls calls;
  return calls;
}

int LockFile(int Fd, int Operation) {
  const TProfileFileCalls& c = FileCalls();
  return c.Lock ? c.Lock(Fd, Operation) : ::flock(Fd, Operation);
}

int OpenFile(const char* Path, int Flags, mode_t Mode = 0) {
  const TProfileFileCalls& c = FileCalls();
  return c.Open ? c.Open(Path, Flags, Mode) : ::open(Path, Flags, Mode);
}

// A call that a signal interrupted is made again, a few times at most: a
// file system that answers so to every call must not hold a save (nor a
// read) for good.
constexpr int kInterruptedTries = 16;

template <class F>
auto Uninterrupted(F&& Call) {
  auto result = Call();
  for (int tries = 1; result < 0 && errno == EINTR && tries < kInterruptedTries; ++tries)
    result = Call();
  return result;
}

enum class TProfileState { psMissing, psRead, psRefused };

// Only a regular file of sane size is read: a FIFO or a device would block
// or never end. Whatever is refused reads as empty and is never written.
TProfileState ReadProfile(const std::string& Path, TProfileText& Text) {
  Text.Parse("");
  // Not blocking, so opening a FIFO returns at once and fstat can refuse it.
  int fd = OpenFile(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Only a file that is not there is missing: one that cannot be opened
  // (an I/O error, a network file system refusing root) is there, and a
  // save must not make it anew from nothing.
  if (fd < 0) return errno == ENOENT ? TProfileState::psMissing : TProfileState::psRefused;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxProfileBytes) {
    ::close(fd);
    return TProfileState::psRefused;
  }
  const TProfileFileCalls& c = FileCalls();
  std::string text;
  char buf[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = Uninterrupted(
        [&] { return c.Read ? c.Read(fd, buf, sizeof buf) : ::read(fd, buf, sizeof buf); });
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (text.size() > static_cast<size_t>(MaxProfileBytes)) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return TProfileState::psRefused;
  Text.Parse(text);
  return TProfileState::psRead;
}

TProfileText ReadProfileText(const std::string& FileName) {
  TProfileText t;
  ReadProfile(NativePath(FileName), t);
  return t;
}

// The file a write lands in: a symbolic link is followed (a game.INI kept
// elsewhere and linked stays linked), a dangling one to where it points.
bool WriteTarget(const std::string& Path, std::string& Target) {
  Target = Path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(Target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(Target.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) return false;
    std::string to(link.data(), static_cast<size_t>(n));
    if (to.empty()) return false;
    if (to.front() != '/') {
      size_t slash = Target.rfind('/');
      if (slash != std::string::npos) to = Target.substr(0, slash + 1) + to;
    }
    Target = to;
  }
  return false;  // a loop of links
}

std::function<void(TProfileWriteStep)>& WriteHook() {
  static std::function<void(TProfileWriteStep)> hook;
  return hook;
}

void Step(TProfileWriteStep S) {
  if (WriteHook()) WriteHook()(S);
}

bool WriteAll(int fd, const std::string& s) {
  const TProfileFileCalls& c = FileCalls();
  size_t done = 0;
  while (done < s.size()) {
    const void* from = s.data() + done;
    const size_t size = s.size() - done;
    const ssize_t n =
        Uninterrupted([&] { return c.Write ? c.Write(fd, from, size) : ::write(fd, from, size); });
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The temporary file takes the file's mode. Where the file system keeps no
// modes (FAT, exFAT or NTFS through FUSE answer ENOSYS, the kernel's FAT
// EPERM for a mode it cannot keep), every file there has the mode it gives
// them all, the old file too, and the save goes on. A file without write
// permission never comes this far (WriteProfile), there as anywhere.
bool TakeMode(int Fd, mode_t Mode) {
  const TProfileFileCalls& c = FileCalls();
  if ((c.Chmod ? c.Chmod(Fd, Mode) : ::fchmod(Fd, Mode)) == 0) return true;
  return errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP;
}

// A write's temporary file: "." + the file's name + ".~tal-save-" + six
// letters or digits, beside the file. Only names of exactly this form are
// ever taken for leftovers, so a person's own ".game.INI.backup" or
// ".game.INI.old001" is never removed.
constexpr std::string_view kTempMark = ".~tal-save-";
constexpr size_t kTempRandom = 6;  // the letters and digits mkostemp fills in

std::string TempPrefix(const std::string& Base) {
  return "." + Base + std::string(kTempMark);
}

bool IsTempName(std::string_view Name, const std::string& Prefix) {
  if (Name.size() != Prefix.size() + kTempRandom || Name.substr(0, Prefix.size()) != Prefix)
    return false;
  for (char c : Name.substr(Prefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The file of the rename's lock (see LockForRename), beside the file.
std::string RenameLockName(const std::string& Dir, const std::string& Base) {
  return Dir + "." + Base + ".~tal-lock";
}

// True when the name still leads to the open file.
bool StillNamed(int Fd, const std::string& Path) {
  struct stat held, named;
  return ::fstat(Fd, &held) == 0 && ::lstat(Path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Where the file system keeps no locks, a leftover cannot be told from the
// file of a save running now by its lock. A save takes well under a second,
// so a file untouched for an hour is taken for a leftover. Its age is
// reckoned from this save's own temporary file, made just before on the same
// file system, so a file server whose clock differs from this machine's
// changes nothing.
constexpr time_t kUnlockedLeftoverAge = 60 * 60;

// How many names of the folder the clean-up looks at: a program folder holds
// a few dozen, and a listing that never ends (a broken file system) must not
// hold the save.
constexpr int kFolderNames = 1 << 16;

// A write killed before its rename leaves its temporary file behind; the
// next write removes it. A write holds a lock on its temporary file while it
// runs, so a file whose lock can be taken has no live writer, and a save
// running in another program at the same time keeps its file.
void RemoveLeftovers(const std::string& Dir, const std::string& Base, const std::string& Own,
                     const struct stat& OwnStat) {
  const TProfileFileCalls& c = FileCalls();
  const std::string prefix = TempPrefix(Base);
  DIR* d = ::opendir(Dir.empty() ? "." : Dir.c_str());
  if (!d) return;
  for (int names = 0; names < kFolderNames; ++names) {
    const dirent* e = c.ReadFolder ? c.ReadFolder(d) : ::readdir(d);
    if (!e) break;
    if (!IsTempName(e->d_name, prefix)) continue;
    const std::string path = Dir + e->d_name;
    if (path == Own) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    bool leftover = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (LockFile(fd, LOCK_EX | LOCK_NB) == 0)
        leftover = true;
      else if (errno != EWOULDBLOCK && errno != EINTR)  // no locks here
        leftover = OwnStat.st_mtime - st.st_mtime >= kUnlockedLeftoverAge;
    }
    if (leftover && StillNamed(fd, path)) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

// A new temporary file, locked for the length of the write (see above).
// Where the file system keeps no locks (ENOLCK on a network mount without a
// lock service, EOPNOTSUPP where locks are not made at all, or an answer of
// EINTR to every try), the save goes on without the lock, as saves did
// before they took one.
int CreateTemp(const std::string& Dir, const std::string& Base, std::string& Name) {
  const TProfileFileCalls& c = FileCalls();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tmpl = Dir + TempPrefix(Base) + "XXXXXX";
    int fd = c.MakeTemp ? c.MakeTemp(tmpl.data(), O_CLOEXEC) : ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    const int locked = Uninterrupted([&] { return LockFile(fd, LOCK_EX | LOCK_NB); });
    // Another program's clean-up may have taken it for a leftover between
    // its creation and the lock; then it is gone or about to go, and another
    // one is made. Not waiting for that clean-up: a save waits on no other
    // program without limit.
    if ((locked == 0 && !StillNamed(fd, tmpl)) || (locked != 0 && errno == EWOULDBLOCK)) {
      ::close(fd);
      continue;
    }
    Name = tmpl;
    return fd;
  }
  return -1;
}

// The rename reaches the disk with the folder, not with the file, so the
// folder is synced after it. What a save promises when it reports success:
// the file holds the new text for every reader from then on, and the new
// text is on the disk. That the rename also outlives a power cut holds where
// the folder can be synced; where it cannot (a folder that cannot be opened,
// a file system that does not sync folders, an I/O error) the save still
// stands, since by then the old text is gone and the new one is in its
// place: a failure here would tell the player of a lost save that is there.
void SyncFolder(const std::string& Dir) {
  const TProfileFileCalls& c = FileCalls();
  const char* path = Dir.empty() ? "." : Dir.c_str();
  int fd = c.OpenFolder ? c.OpenFolder(path) : ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (c.SyncFolder)
    c.SyncFolder(fd);
  else
    ::fsync(fd);
  ::close(fd);
}

// How long a save waits for another program's save lock. A save holds it
// for the few milliseconds of reading, writing and renaming a small file,
// so a lock held for a second while no save lands is held by something that
// may never let go: a program stopped inside its save (Ctrl+Z, a debugger),
// a tool that locks the folder, a lock service that hangs. Waiting on would
// freeze the thread that saves (the game's window thread), so the save goes
// on without the lock, as saves do where the file system keeps no locks.
// A save that holds the lock but flushes slowly looks just the same from
// outside, so going on must cost no save: each checks and renames under the
// rename's short lock (LockForRename) and makes its edit again on a file
// that changed (EditProfile), so the save that went on and the one that held
// the lock both land, whichever renames first. While saves keep
// landing, the lock is changing hands rather than stuck, and the wait goes
// on, so a program that saves again and again does not drive the others to
// save without the lock; but never past kLockWaitLimit in all.
constexpr std::chrono::milliseconds kLockPatience{1000};   // while no save lands
constexpr std::chrono::milliseconds kLockWaitLimit{5000};  // in all
constexpr uint32_t kLockPollMs = 2;

// A wait ends at its time, read from the clock between tries a poll apart.
// So that a clock that does not move (or a lock that answers at once) cannot
// make it endless, it also ends after this many tries: far more than its
// time lets pass on a clock that moves.
constexpr int PollTries(std::chrono::milliseconds Wait) {
  return 4 * static_cast<int>(Wait.count() / kLockPollMs);
}

std::chrono::microseconds LockClockNow() {
  if (TClockSource* clock = FileCalls().Clock)
    return std::chrono::microseconds(clock->Microseconds());
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void LockClockSleep(uint32_t Ms) {
  if (TClockSource* clock = FileCalls().Clock)
    clock->Sleep(Ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// What became of a write.
enum class TWritten {
  wnLanded,   // the file holds the new text
  wnFailed,   // the file is as it was (or as another save left it)
  wnChanged,  // another save replaced the file since the text was read: nothing written
};

// The lock a save holds for its check that the file is still the one it read
// and its rename over it: every save renames only under it, so no save lands
// between another's check and its rename, even where both went on without
// the folder's save lock (see TSaveLock). It is the saves' own, on a file of
// theirs beside the file (RenameLockName), which the save that takes it
// makes and, once its rename is done, removes while it still holds it, so
// nothing stays in the folder. No other program has a reason to lock that
// file: another program's lock on game.INI (a backup or sync tool locking
// what it copies) holds no save here, nor fails one. A save that waited for
// the lock may find, once it has it, that the name no longer leads to the
// file it locked (its holder removed it, and another save may have made a
// new one): it tries again, on the file the name now leads to.
// Never held across a slow write or flush, only across a read of a small
// file and a rename, so one held longer than kLockPatience is held by a
// program stopped or hung in that step, which may still rename once it goes
// on: this save then fails rather than land and be undone unseen. It fails
// the same way where the name never leads to the file it locked (a file
// system whose names and open files disagree): never without end.
enum class TRenameLock {
  rlHeld,      // Fd is the lock's file, locked, and the name still leads to it
  rlUnlocked,  // Fd is the lock's file; the file system keeps no locks
  rlStuck,     // another save holds it too long, or it was never held while named
  rlError,     // the lock's file cannot be made or opened
};

TRenameLock LockForRename(const std::string& Name, int& Fd) {
  Fd = -1;
  const auto start = LockClockNow();
  for (int tries = 0; tries < PollTries(kLockPatience); ++tries) {
    if (tries > 0) {
      if (LockClockNow() - start >= kLockPatience) break;
      LockClockSleep(kLockPollMs);
    }
    const int fd =
        OpenFile(Name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return TRenameLock::rlError;
    if (LockFile(fd, LOCK_EX | LOCK_NB) == 0) {
      if (StillNamed(fd, Name)) {
        Fd = fd;
        return TRenameLock::rlHeld;
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {  // no locks here
      Fd = fd;
      return TRenameLock::rlUnlocked;
    }
    ::close(fd);
  }
  return TRenameLock::rlStuck;
}

// Puts the synced temporary file Temp in the place of Path, where Path is
// still the file the text was made from (StillAsRead): still missing where
// it was read missing (Missing), else still the file read.
TWritten Land(const std::string& Temp, const std::string& Path, const std::string& LockName,
              bool Missing, const std::function<bool()>& StillAsRead) {
  int held = -1;
  const TRenameLock lock = LockForRename(LockName, held);
  TWritten out = TWritten::wnFailed;
  if (lock == TRenameLock::rlStuck || lock == TRenameLock::rlError) {
    // failed
  } else if (!StillAsRead()) {
    out = TWritten::wnChanged;
  } else {
    Step(pwsTempSynced);
    // A missing file is made only if it is still missing: a link fails
    // where a save that went on without this lock (a build of the programs
    // that did not take it, a file system without locks) made it meanwhile.
    // Where the file system makes no links (FAT on a USB stick), it is
    // renamed into place as before.
    const TProfileFileCalls& c = FileCalls();
    const int linked = !Missing ? -1
                                : (c.Link ? c.Link(Temp.c_str(), Path.c_str())
                                          : ::link(Temp.c_str(), Path.c_str()));
    if (linked == 0) {
      ::unlink(Temp.c_str());  // the file's second name
      out = TWritten::wnLanded;
    } else if (Missing && errno == EEXIST) {
      out = TWritten::wnChanged;
    } else if (::rename(Temp.c_str(), Path.c_str()) == 0) {
      out = TWritten::wnLanded;
    }
  }
  // Let go only after the rename, and only once the lock's file is gone: a
  // save that waited for it then finds the name leading nowhere or to the
  // next save's file, and takes that one.
  if (held >= 0) {
    ::unlink(LockName.c_str());
    ::close(held);
  }
  return out;
}

// Writes the whole text to a new file beside the old one and renames it over,
// so the file is either the old one or the new one, never half of each. No
// way out leaves the temporary file this write made. StillAsRead tells,
// under the lock of the rename, whether the file is still the one the text
// was made from (missing, where Missing); where it is not, nothing is
// written.
TWritten WriteProfile(const std::string& Path, const TProfileText& Text, bool Missing,
                      const std::function<bool()>& StillAsRead) {
  std::string path;
  if (!WriteTarget(Path, path)) return TWritten::wnFailed;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const TProfileFileCalls& c = FileCalls();
  struct stat st;
  mode_t mode;
  if ((c.Stat ? c.Stat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0) {
    // A read-only file keeps its content, as the platform's read-only
    // attribute would; the permission bits say so even to root, who may
    // write anything. What is not a regular file was refused by the read,
    // and one that has come in its place since is found changed by the
    // check under the rename's lock: nothing is written over it.
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return TWritten::wnFailed;
    mode = st.st_mode & 07777;
  } else {
    // A file that is there but cannot be looked at is not missing: made
    // anew, it would lose its mode.
    if (errno != ENOENT) return TWritten::wnFailed;
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  std::string name;
  int fd = CreateTemp(dir, base, name);
  if (fd < 0) return TWritten::wnFailed;
  struct stat own;
  if (::fstat(fd, &own) == 0) RemoveLeftovers(dir, base, name, own);
  Step(pwsTempCreated);
  bool ok = TakeMode(fd, mode) && WriteAll(fd, Text.Text());
  if (ok) Step(pwsTempWritten);
  // A rename over the file before its new text is on the disk can leave it
  // empty after a crash: a flush that fails fails the save.
  ok = ok && (c.Sync ? c.Sync(fd) : ::fsync(fd)) == 0;
  // The name may have come to lead elsewhere meanwhile (game.INI made a
  // link to where it was moved): the save then begins again from the name
  // as it stands, and writes through the link rather than replace it.
  const TWritten out =
      !ok ? TWritten::wnFailed : Land(name, path, RenameLockName(dir, base), Missing, [&] {
        std::string now;
        return WriteTarget(Path, now) && now == path && StillAsRead();
      });
  // Closed only now: the lock lasts until the rename, so another program's
  // clean-up can never take this save's file for a leftover. What is synced
  // cannot be lost by the close.
  ::close(fd);
  if (out != TWritten::wnLanded) {
    ::unlink(name.c_str());
    return out;
  }
  Step(pwsRenamed);
  SyncFolder(dir);
  return out;
}

}  // namespace

void SetProfileWriteHook(std::function<void(TProfileWriteStep)> Hook) {
  WriteHook() = std::move(Hook);
}

void SetProfileFileCalls(TProfileFileCalls Calls) {
  FileCalls() = std::move(Calls);
}

namespace {

// What changes when a save lands: each puts a new file in the old one's place.
struct TLandedMark {
  bool Exists = false;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t ChangedNs = 0;
  bool operator==(const TLandedMark&) const = default;
};

TLandedMark LandedMark(const std::string& Path) {
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0) return {};
  return {true, st.st_ino, st.st_size,
          int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Takes the lock on the folder open at Fd for a save of the file Target:
// false when the save goes on without it (no locks here, or held too long).
bool TakeSaveLock(int Fd, const std::string& Target) {
  const auto start = LockClockNow();
  auto calm = start;  // since a save was last seen landing
  TLandedMark landed = LandedMark(Target);
  for (int tries = 0; tries < PollTries(kLockWaitLimit); ++tries) {
    if (LockFile(Fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;  // no locks here
    const auto now = LockClockNow();
    const TLandedMark mark = LandedMark(Target);
    if (mark != landed) {
      landed = mark;
      calm = now;
    }
    if (now - calm >= kLockPatience) return false;
    if (now - start >= kLockWaitLimit) return false;
    LockClockSleep(kLockPollMs);
  }
  return false;
}

// Two programs (or two copies of the game) share game.INI, and each save
// reads the file, changes it and writes it back. Were two saves to
// interleave, the later would write over what the earlier wrote, from a text
// read before it. So every save holds a lock from its reading of the file to
// its rename: an exclusive lock on the file's folder, since the file itself
// is replaced by each save and a lock on it would stay with the old one, and
// the folder is also there before the file first is. Every build of the
// programs that saves so takes this same lock, so their saves keep out of
// each other's way. Where the folder cannot be opened or the file system
// keeps no locks, or the lock is held too long (see kLockPatience: another
// program's lock on the folder costs no more), the save goes on without it,
// as saves did before they took one. A save inside another save's edit (in
// this program) already holds the folder and does not wait on itself.
class TSaveLock {
 public:
  explicit TSaveLock(const std::string& Path) {
    std::string target;
    if (!WriteTarget(Path, target)) target = Path;
    const size_t slash = target.rfind('/');
    folder_ = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (Held()[folder_]++ > 0) return;
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    TakeSaveLock(fd_, target);
  }
  ~TSaveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the folder releases the lock
    if (--Held()[folder_] == 0) Held().erase(folder_);
  }
  TSaveLock(const TSaveLock&) = delete;
  TSaveLock& operator=(const TSaveLock&) = delete;

 private:
  static std::unordered_map<std::string, int>& Held() {
    static std::unordered_map<std::string, int> held;
    return held;
  }
  std::string folder_;
  int fd_ = -1;
};

// How many times a save works its edit out again on a file that other saves
// replaced while it wrote. Only saves that went on without the save lock
// can land meanwhile, each after waiting for it, so a few times are plenty;
// a save that meets more fails rather than go on without end.
constexpr int kSaveAttempts = 8;

// Read, edit, write back, all under the save lock; nothing is written over a
// file that could not be read whole, so a refused file never loses its
// content, nor over one that is no longer the file read. A save that finds
// another landed since it read the file (where one of them went on without
// the save lock: a slow flush looks like a stuck save from outside) makes
// its edit again on the file as that save left it and writes that, so
// neither undoes the other and neither fails for the other.
template <class F>
bool EditProfile(const std::string& FileName, F&& Edit) {
  const std::string path = NativePath(FileName);
  TSaveLock lock(path);
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    TProfileText t;
    const TProfileState read = ReadProfile(path, t);
    if (read == TProfileState::psRefused) return false;
    const std::string before = t.Text();
    if (!Edit(t)) return true;
    const TWritten written = WriteProfile(path, t, read == TProfileState::psMissing, [&] {
      TProfileText now;
      return ReadProfile(path, now) == read && now.Text() == before;
    });
    if (written != TWritten::wnChanged) return written == TWritten::wnLanded;
  }
  return false;
}

}  // namespace

bool ReadProfileFile(const std::string& FileName, TProfileText& Text) {
  return ReadProfile(NativePath(FileName), Text) != TProfileState::psRefused;
}

bool EditProfileFile(const std::string& FileName, const std::function<bool(TProfileText&)>& Edit) {
  return EditProfile(FileName, Edit);
}

std::optional<std::string> ProfileReadString(const std::string& FileName,
                                             const std::string& Section, const std::string& Key) {
  return ReadProfileText(FileName).Get(Section, Key);
}

std::vector<std::string> ProfileSectionNames(const std::string& FileName) {
  return ReadProfileText(FileName).SectionNames();
}

std::vector<std::string> ProfileKeyNames(const std::string& FileName, const std::string& Section) {
  return ReadProfileText(FileName).KeyNames(Section);
}

std::vector<std::string> ProfileSectionLines(const std::string& FileName,
                                             const std::string& Section) {
  return ReadProfileText(FileName).SectionLines(Section);
}

bool ProfileWriteString(const std::string& FileName, const std::string& Section,
                        const std::string& Key, const std::string& Value) {
  if (!ValidSection(Section) || !ValidKey(Key) || !ValidValue(Value)) return false;
  return EditProfile(FileName, [&](TProfileText& t) {
    t.Set(Section, Key, Value);
    return true;
  });
}

bool ProfileDeleteKey(const std::string& FileName, const std::string& Section,
                      const std::string& Key) {
  return EditProfile(FileName, [&](TProfileText& t) { return t.DeleteKey(Section, Key); });
}

bool ProfileDeleteSection(const std::string& FileName, const std::string& Section) {
  return EditProfile(FileName, [&](TProfileText& t) { return t.DeleteSection(Section); });
}

namespace {

// Copies a list of names, each ended by '\0' and the list by another '\0',
// as far as it fits; returns the count the platform reports.
DWORD CopyList(const std::vector<std::string>& Names, char* Out, DWORD Size) {
  if (!Out || Size == 0) return 0;
  if (Size < 2) {
    Out[0] = '\0';
    return 0;
  }
  std::string all;
  for (const auto& n : Names) {
    all += n;
    all += '\0';
  }
  if (all.size() + 1 > Size) {
    std::memcpy(Out, all.data(), Size - 2);
    Out[Size - 2] = '\0';
    Out[Size - 1] = '\0';
    return Size - 2;
  }
  std::memcpy(Out, all.data(), all.size());
  Out[all.size()] = '\0';
  return static_cast<DWORD>(all.size());
}

DWORD CopyString(const std::string& S, char* Out, DWORD Size) {
  if (!Out || Size == 0) return 0;
  size_t n = S.size() < Size - 1 ? S.size() : Size - 1;
  std::memcpy(Out, S.data(), n);
  Out[n] = '\0';
  return static_cast<DWORD>(n);
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* Section, const char* Key, const char* Default,
                               char* ReturnedString, DWORD Size, const char* FileName) {
  if (!FileName) return CopyString(Default ? Default : "", ReturnedString, Size);
  if (!Section) return CopyList(ProfileSectionNames(FileName), ReturnedString, Size);
  if (!Key) return CopyList(ProfileKeyNames(FileName, Section), ReturnedString, Size);
  auto v = ProfileReadString(FileName, Section, Key);
  return CopyString(v ? *v : std::string(TrimView(Default ? Default : "")), ReturnedString, Size);
}

UINT GetPrivateProfileIntA(const char* Section, const char* Key, int Default,
                           const char* FileName) {
  if (!Section || !Key || !FileName) return static_cast<UINT>(Default);
  auto v = ProfileReadString(FileName, Section, Key);
  if (!v) return static_cast<UINT>(Default);
  // Leading digits, optionally signed; nothing readable gives 0.
  const char* p = v->c_str();
  bool neg = false;
  if (*p == '-' || *p == '+') neg = (*p++ == '-');
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<uint32_t>(*p++ - '0');
  return neg ? 0u - n : n;
}

BOOL WritePrivateProfileStringA(const char* Section, const char* Key, const char* Value,
                                const char* FileName) {
  if (!Section || !FileName) return FALSE;
  if (!Key) return ProfileDeleteSection(FileName, Section) ? TRUE : FALSE;
  if (!Value) return ProfileDeleteKey(FileName, Section, Key) ? TRUE : FALSE;
  return ProfileWriteString(FileName, Section, Key, Value) ? TRUE : FALSE;
}
