// The programs' 8-bit text is in code page 1251 (ASCII and Cyrillic). This
// is the one table between it and Unicode: window titles, message boxes and
// canvas text go out through it and typed text comes back through it.
//
// File names are the exception to "8-bit text": the system gives and takes
// them in UTF-8, and the programs keep them so, byte for byte, for the file
// calls. A name is never shown as it is kept. Text that shows a file name or
// a path (a message box, a caption, a label) takes it through FileNameText,
// and what shows text (ShownUtf8, NextAnsiCode) reads it back, so the name
// reads as the shell shows it, Cyrillic, accented Latin or anything else.
//
// Stored text is another matter: what the programs write and read back
// (component streams, archives) goes through AnsiToUtf8 and Utf8ToAnsi, byte
// for byte through the table, so any 8-bit text comes back as it was,
// kOutsideCodePage and what follows it included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The byte that code page 1251 leaves unused. In text that FileNameText made
// it introduces one character the code page lacks, in UTF-8.
inline constexpr char kOutsideCodePage = '\x98';

// The code point of a byte. Every byte has one, so text survives a round trip.
char32_t AnsiToCode(uint8_t c);
// The byte of a code point; false when the code page has none.
bool CodeToAnsi(char32_t u, char& Ansi);
// The same with '?' for a code point the code page lacks.
char CodeToAnsi(char32_t u);

// The character of 8-bit text at Pos, which moves past it: one byte, or
// kOutsideCodePage and the UTF-8 character it introduces. A lone
// kOutsideCodePage stands for its own code point, as any other byte does.
char32_t NextAnsiCode(const std::string& Text, size_t& Pos);

// Text shown to the user: each character of NextAnsiCode, in UTF-8.
std::string ShownUtf8(const std::string& Ansi);
// Stored text: each byte's code point, in UTF-8; Utf8ToAnsi gives the bytes
// back.
std::string AnsiToUtf8(const std::string& Ansi);
// Stray or cut-off bytes and characters outside the code page become '?'.
std::string Utf8ToAnsi(const std::string& Utf8);
std::string WideToAnsi(const std::u16string& Wide);

// A file name or path as the system gives it (UTF-8), as 8-bit text that
// shows it: the code page's own characters as its bytes, any other character
// as kOutsideCodePage and its UTF-8 bytes, and a byte that is no part of a
// UTF-8 character as '?'. For showing only: the file calls take the name as
// the system gave it.
std::string FileNameText(const std::string& Native);
