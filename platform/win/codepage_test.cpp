#include "platform/win/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, EveryByteRoundTripsAndCyrillicMapsBothWays) {
  for (int b = 0; b < 256; ++b) {
    char back;
    ASSERT_TRUE(CodeToAnsi(AnsiToCode(static_cast<uint8_t>(b)), back)) << b;
    EXPECT_EQ(static_cast<uint8_t>(back), b);
  }
  const struct {
    uint8_t Ansi;
    char32_t Code;
  } pairs[] = {{0xC0, 0x0410}, {0xFF, 0x044F}, {0xA8, 0x0401}, {0xB8, 0x0451},
               {0xB3, 0x0456}, {0xB2, 0x0406}, {0xBA, 0x0454}, {0xBF, 0x0457},
               {0x88, 0x20AC}, {0xB9, 0x2116}, {0x41, 0x41}};
  for (const auto& p : pairs) EXPECT_EQ(AnsiToCode(p.Ansi), p.Code) << int(p.Ansi);
  char c;
  EXPECT_FALSE(CodeToAnsi(0x00E9, c));  // é has no place in the code page
  EXPECT_EQ(Utf8ToAnsi("\xD1\x96\xD0\x96 \xC3\xA9"), "\xB3\xC6 ?");
  EXPECT_EQ(AnsiToUtf8("\xCD\xE5 \xE9"), "\xD0\x9D\xD0\xB5 \xD0\xB9");
}

// A file name keeps its bytes for the file calls; the text that shows it
// reads as the shell prints the name, whatever its letters.
TEST(CodePage, FileNamesShowAsTheShellPrintsThem) {
  const struct {
    const char* What;
    std::string Native;  // as the system gives it
    std::string Shown;   // as the shell prints it
    std::string Text;    // the 8-bit text, where it is worth pinning down
  } cases[] = {
      {"ASCII", "/tmp/game/game.INI", "/tmp/game/game.INI", "/tmp/game/game.INI"},
      // Every letter in the code page: plain 8-bit text, as any other.
      {"Cyrillic", "/tmp/\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 \xD0\x81/g", "",
       "/tmp/\xC8\xE3\xF0\xE0 \xA8/g"},
      {"accented Latin", "/tmp/Caf\xC3\xA9 \xC3\x91/g", "", "/tmp/Caf\x98\xC3\xA9 \x98\xC3\x91/g"},
      {"outside the basic plane", "/tmp/\xF0\x9F\x98\x80", "", ""},
      {"the escape's own code point before letters that could follow it",
       "\xC2\x98\xD0\xA3\xC2\xA9\xC3\xA9", "", ""},
      // Bytes that are no UTF-8 cannot be printed by the shell either.
      {"not UTF-8",
       "a\xFF"
       "b\xD0",
       "a?b?", "a?b?"},
      {"overlong", "a\xC0\x80", "a??", "a??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string text = FileNameText(c.Native);
    EXPECT_EQ(ShownUtf8(text), c.Shown.empty() ? c.Native : c.Shown);
    if (!c.Text.empty()) {
      EXPECT_EQ(text, c.Text);
    }
  }
  // Text of the code page is read as it always was: a lone escape byte is
  // its own character.
  EXPECT_EQ(ShownUtf8("\x98"), "\xC2\x98");
  EXPECT_EQ(ShownUtf8("\x98\xC0\xE0"), "\xC2\x98\xD0\x90\xD0\xB0");
  EXPECT_EQ(ShownUtf8("\x98"
                      "a"),
            "\xC2\x98"
            "a");
}

}  // namespace
