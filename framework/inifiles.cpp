#include "framework/inifiles.h"

#include <utility>

#include "framework/scope_exit.h"
#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "platform/win/profile.h"

namespace {
// Values come back through a buffer of this many characters, terminator
// included.
constexpr size_t kValueBuffer = 2048;
}  // namespace

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  auto v = ProfileReadString(file_name_, Section, Ident);
  std::string r = v ? *v : Default;
  if (r.size() > kValueBuffer - 1) r.resize(kValueBuffer - 1);
  return r;
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) const {
  std::string s = ReadString(Section, Ident, "");
  // Hexadecimal written as C does is read too.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
  int v;
  return TryStrToInt(s, v) ? v : Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
  if (!ProfileWriteString(file_name_, Section, Ident, Value))
    Raise<EIniFileException>("Unable to write to %s", FileNameText(file_name_));
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) const {
  Strings = ProfileKeyNames(file_name_, Section);
}

void TIniFile::ReadSections(std::vector<std::string>& Strings) const {
  Strings = ProfileSectionNames(file_name_);
}

void TIniFile::ReadSectionValues(const std::string& Section,
                                 std::vector<std::string>& Strings) const {
  Strings = ProfileSectionLines(file_name_, Section);
}

bool TIniFile::SectionExists(const std::string& Section) const {
  for (const auto& s : ProfileSectionNames(file_name_))
    if (SameText(s, Section)) return true;
  return false;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  return ProfileReadString(file_name_, Section, Ident).has_value();
}

void TIniFile::EraseSection(const std::string& Section) {
  if (!ProfileDeleteSection(file_name_, Section))
    Raise<EIniFileException>("Unable to write to %s", FileNameText(file_name_));
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  if (!ProfileDeleteKey(file_name_, Section, Ident))
    Raise<EIniFileException>("Unable to write to %s", FileNameText(file_name_));
}

// ---- TMemIniFile ----------------------------------------------------------------

TMemIniFile::TMemIniFile(const std::string& FileName)
    : file_name_(FileName), refused_(!ReadProfileFile(FileName, text_)) {
  read_ = text_;
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) const {
  auto v = text_.Get(Section, Ident);
  std::string r = v ? *v : Default;
  if (r.size() > kValueBuffer - 1) r.resize(kValueBuffer - 1);
  return r;
}

bool TMemIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  return text_.Get(Section, Ident).has_value();
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident,
                              const std::string& Value) {
  if (Value.find_first_of("\r\n") != std::string::npos)
    Raise<EIniFileException>("Unable to write to %s", FileNameText(file_name_));
  text_.Set(Section, Ident, Value);
  changes_.push_back({Section, Ident});
}

void TMemIniFile::UpdateFile(const std::function<void(TMemIniFile&)>& Merge) {
  bool saved = false;
  const size_t own = changes_.size();
  // Kept when the save fails, so that a later one still puts them in; what
  // Merge writes, it works out again then.
  const TScopeExit settle([&] {
    if (saved)
      changes_.clear();
    else
      changes_.resize(own);
  });
  // The save hands the file over again when another program's save landed
  // while this one wrote: each time, the changes go over the file as handed,
  // from what this object held before the save.
  const TProfileText mine = text_;
  saved = EditProfileFile(file_name_, [&](TProfileText& Fresh) {
    text_ = Fresh;
    // Only what this object changed goes over the file as it is now: a
    // value written back as it was read (or written and then written back)
    // may be one another program has changed since.
    for (size_t i = 0; i < own; ++i) {
      const TChange& c = changes_[i];
      const auto value = mine.Get(c.Section, c.Ident);
      if (value && value != read_.Get(c.Section, c.Ident)) text_.Set(c.Section, c.Ident, *value);
    }
    if (Merge) Merge(*this);
    Fresh = text_;
    return true;
  });
  if (!saved) Raise<EIniFileException>("Unable to write to %s", FileNameText(file_name_));
  read_ = text_;
  refused_ = false;
}
