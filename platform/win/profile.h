// The profile functions behind game.INI. Sections and keys are found without
// regard to case and the first match wins; values are trimmed (and a pair of
// surrounding quotes dropped). A write changes only the line it concerns, keeps
// every other line as it was (comments, foreign keys, line ends), creates the
// key, section or file when missing, and replaces the file atomically so that
// a crash never leaves a half-written file: the new file reaches the disk,
// is renamed over the old one, and the folder is synced so that the rename
// survives a power cut (where the folder cannot be synced, the write still
// stands: the file was replaced). Temporary files left beside the file by
// killed writes are removed by the next write; their names are of a form of
// the writer's own, so no other file beside game.INI is ever taken for one.
// Every write, from its reading of the file to its rename, holds a lock that
// every other write of the file (in any program) waits on, so no write works
// from a text another has replaced meanwhile. No write waits without limit:
// a lock held for about a second while no other write lands (five seconds in
// all while others keep landing) is held by a program that is stopped or
// hung (or flushing to a slow disk), and the write goes on without it. Where
// the file system keeps no locks, writes go on without them and leave no
// temporary file of their own. A write never replaces a file other than the
// one it read: its check of that and its rename are one step under a short
// lock that every write takes and nothing else does (on a file of the
// writes' own beside the file, there only while one of them holds it), and
// one that finds the file replaced since (only possible when some write went
// on without the folder's lock) makes its edit again on the file as it now
// stands and writes that, so no write undoes another and none fails for
// another. Another program's lock on the file or its folder (a backup or
// sync tool) holds a write up no longer than the wait above, and fails none.
// Every wait and every loop of a write ends within its bound, whatever the
// file system answers. Every read opens the file afresh.
// Only a regular file of at most 1 MiB is read or written; anything else (a
// FIFO, a device, a huge file) reads as empty and is never written. A file
// without write permission is never replaced, and a symbolic link is written
// through, so the link stays. The new file keeps the old one's mode where
// the file system keeps modes; where it keeps none (FAT), or makes no links,
// writes land all the same.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win/wintypes.h"

// The text of a profile file held in memory: parsing and editing without any
// file access. Hostile input is fine: any bytes parse.
class TProfileText {
 public:
  TProfileText() = default;
  explicit TProfileText(std::string_view Text) { Parse(Text); }
  void Parse(std::string_view Text);
  std::string Text() const;

  std::optional<std::string> Get(std::string_view Section, std::string_view Key) const;
  std::vector<std::string> SectionNames() const;
  // Keys of the first matching section, in file order, each once.
  std::vector<std::string> KeyNames(std::string_view Section) const;
  // "key=value" lines of the first matching section, in file order.
  std::vector<std::string> SectionLines(std::string_view Section) const;
  void Set(std::string_view Section, std::string_view Key, std::string_view Value);
  // Removes the key's first occurrence; false when it was not there.
  bool DeleteKey(std::string_view Section, std::string_view Key);
  // Removes the first matching section with all its lines.
  bool DeleteSection(std::string_view Section);

 private:
  static constexpr size_t npos = std::string::npos;
  // Offsets into text_ of line starts; npos when absent.
  size_t FindSection(std::string_view Section) const;  // the header line
  size_t SectionEnd(size_t Header) const;              // first line past the section
  size_t FindKey(size_t Header, std::string_view Key) const;
  // Fn (line start, key, value) for each key line of the section at Header,
  // while Fn answers true.
  template <class F>
  void ForEachKeyLine(size_t Header, F&& Fn) const;
  // Fn (key, value) for each key line of the first matching section.
  template <class F>
  void ForEachKey(std::string_view Section, F&& Fn) const;
  std::string Newline() const;

  // The section last looked in, with where its keys are. Reading or saving
  // the settings asks for key after key of one section; without this each
  // would walk the text from its start. Set keeps it up to date as it edits;
  // every other change of the text drops it.
  struct TSectionCache {
    bool Valid = false;
    std::string Name;      // folded
    size_t Header = npos;  // the header line; npos when there is no such section
    // Worked out once a run of lookups in the section shows (or at the first
    // write), so that a few lookups here and there cost no more than a walk
    // each.
    int Lookups = 0;
    bool Indexed = false;
    size_t End = 0;     // the first line past the section
    size_t Append = 0;  // where a new key goes: past the last non-blank line
    std::unordered_map<std::string, size_t> Keys;  // folded name -> its first line
  };
  const TSectionCache& CachedSection(std::string_view Section, bool Index) const;
  // Moves the cached offsets from At on by Delta bytes, after an edit there.
  void ShiftCache(size_t At, size_t Delta);

  std::string text_;  // every line, with its line end, as read
  std::string bom_;   // a byte-order mark before the first line, kept as it was
  mutable TSectionCache cache_;
};

// The whole file at once, under the same rules. ReadProfileFile is false when
// the file exists but is refused (not regular, too large, unreadable): Text is
// then empty. There is no call that writes a text read earlier: another
// program may have saved in between, and its save would be undone.
bool ReadProfileFile(const std::string& FileName, TProfileText& Text);
// A save: holds the file's save lock (below), reads the file as it stands
// now, hands it to Edit and, when Edit answers true, replaces the file with
// the edited text in one step. Where another save replaced the file after it
// was read (see above), the file is read again and handed to Edit again, a
// few times at most: Edit makes its change from the text it is handed, each
// time. False when the file is refused or cannot be replaced, or other saves
// kept replacing it; the file is then as it was or as those saves left it.
// Exceptions from Edit pass through and leave the file as it was.
bool EditProfileFile(const std::string& FileName, const std::function<bool(TProfileText&)>& Edit);

// File-level calls. FileName may use '\'; a missing file reads as empty.
std::optional<std::string> ProfileReadString(const std::string& FileName,
                                             const std::string& Section, const std::string& Key);
std::vector<std::string> ProfileSectionNames(const std::string& FileName);
std::vector<std::string> ProfileKeyNames(const std::string& FileName, const std::string& Section);
std::vector<std::string> ProfileSectionLines(const std::string& FileName,
                                             const std::string& Section);
// These return false when the file cannot be written or read whole; nothing
// is changed then.
bool ProfileWriteString(const std::string& FileName, const std::string& Section,
                        const std::string& Key, const std::string& Value);
bool ProfileDeleteKey(const std::string& FileName, const std::string& Section,
                      const std::string& Key);
bool ProfileDeleteSection(const std::string& FileName, const std::string& Section);

// The platform's own shapes of the same calls. A null Section lists section
// names and a null Key lists keys (each ended by '\0', the list by another
// '\0'); a null Key deletes the section and a null Value deletes the key.
DWORD GetPrivateProfileStringA(const char* Section, const char* Key, const char* Default,
                               char* ReturnedString, DWORD Size, const char* FileName);
UINT GetPrivateProfileIntA(const char* Section, const char* Key, int Default, const char* FileName);
BOOL WritePrivateProfileStringA(const char* Section, const char* Key, const char* Value,
                                const char* FileName);
