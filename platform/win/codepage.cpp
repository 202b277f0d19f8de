#include "platform/win/codepage.h"

#include <array>

namespace {

// Code page 1251, 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F. 0x98 is unused
// in the code page and maps to itself so every byte survives a round trip;
// it is also the escape of file names (kOutsideCodePage).
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// The UTF-8 character at Pos: its length in bytes with its code point in U,
// or 0 when no well-formed character starts there (a stray or cut-off byte,
// an overlong form, a surrogate, a value beyond U+10FFFF).
size_t DecodeUtf8(const std::string& S, size_t Pos, char32_t& U) {
  if (Pos >= S.size()) return 0;
  const auto c = static_cast<uint8_t>(S[Pos]);
  if (c < 0x80) {
    U = c;
    return 1;
  }
  const size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || Pos + len > S.size()) return 0;
  char32_t u = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto d = static_cast<uint8_t>(S[Pos + k]);
    if ((d & 0xC0) != 0x80) return 0;
    u = (u << 6) | (d & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (u < kLeast[len] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
  U = u;
  return len;
}

void AppendUtf8(std::string& Out, char32_t U) {
  if (U < 0x80) {
    Out += static_cast<char>(U);
  } else if (U < 0x800) {
    Out += static_cast<char>(0xC0 | (U >> 6));
    Out += static_cast<char>(0x80 | (U & 0x3F));
  } else if (U < 0x10000) {
    Out += static_cast<char>(0xE0 | (U >> 12));
    Out += static_cast<char>(0x80 | ((U >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (U & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (U >> 18));
    Out += static_cast<char>(0x80 | ((U >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((U >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (U & 0x3F));
  }
}

}  // namespace

char32_t AnsiToCode(uint8_t c) {
  if (c < 0x80) return c;
  if (c < 0xC0) return kCp1251High[c - 0x80];
  return 0x0410 + (c - 0xC0);
}

bool CodeToAnsi(char32_t u, char& Ansi) {
  if (u < 0x80) {
    Ansi = static_cast<char>(u);
    return true;
  }
  if (u >= 0x0410 && u <= 0x044F) {
    Ansi = static_cast<char>(0xC0 + (u - 0x0410));
    return true;
  }
  for (size_t i = 0; i < kCp1251High.size(); ++i)
    if (kCp1251High[i] == u) {
      Ansi = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
}

char CodeToAnsi(char32_t u) {
  char c;
  return CodeToAnsi(u, c) ? c : '?';
}

// ---- Text ------------------------------------------------------------------

char32_t NextAnsiCode(const std::string& Text, size_t& Pos) {
  const auto c = static_cast<uint8_t>(Text[Pos]);
  if (c == static_cast<uint8_t>(kOutsideCodePage)) {
    char32_t u;
    const size_t len = DecodeUtf8(Text, Pos + 1, u);
    if (len > 1) {
      Pos += 1 + len;
      return u;
    }
  }
  ++Pos;
  return AnsiToCode(c);
}

std::string ShownUtf8(const std::string& Ansi) {
  std::string out;
  for (size_t i = 0; i < Ansi.size();) AppendUtf8(out, NextAnsiCode(Ansi, i));
  return out;
}

std::string AnsiToUtf8(const std::string& Ansi) {
  std::string out;
  for (const char c : Ansi) AppendUtf8(out, AnsiToCode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToAnsi(const std::string& Utf8) {
  std::string out;
  for (size_t i = 0; i < Utf8.size();) {
    char32_t u;
    const size_t len = DecodeUtf8(Utf8, i, u);
    if (len == 0) {
      out += '?';  // a stray or cut-off byte
      ++i;
      continue;
    }
    out += CodeToAnsi(u);
    i += len;
  }
  return out;
}

std::string WideToAnsi(const std::u16string& Wide) {
  std::string out;
  for (size_t i = 0; i < Wide.size(); ++i) {
    char32_t u = Wide[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < Wide.size() && Wide[i + 1] >= 0xDC00 &&
        Wide[i + 1] <= 0xDFFF) {
      ++i;
      out += '?';  // outside the basic plane: nothing in code page 1251
      continue;
    }
    out += CodeToAnsi(u);
  }
  return out;
}

// ---- File names ------------------------------------------------------------

std::string FileNameText(const std::string& Native) {
  std::string out;
  for (size_t i = 0; i < Native.size();) {
    char32_t u;
    const size_t len = DecodeUtf8(Native, i, u);
    if (len == 0) {
      out += '?';  // not UTF-8: the shell cannot show it either
      ++i;
      continue;
    }
    char c;
    // The escape byte's own code point is escaped too, so that what follows
    // it is never read as an escaped character.
    if (CodeToAnsi(u, c) && c != kOutsideCodePage) {
      out += c;
    } else {
      out += kOutsideCodePage;
      out.append(Native, i, len);
    }
    i += len;
  }
  return out;
}
