#include "framework/inifiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/random.h"
#include "platform/win/profile_seam.h"

namespace {

namespace fs = std::filesystem;

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tal_ini_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "game.INI").string();
    std::ofstream(file_, std::ios::binary)
        << "[Options]\r\nMusic=7\r\nUDI=5\r\nBad=12x\r\nHex=$1F\r\n"
           "[User]\r\nn1=Ace\r\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string file_;
};

TEST_F(IniFile, ReadsWithDefaults) {
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("User", "n1", "xyz"), "Ace");
  EXPECT_EQ(ini.ReadString("User", "n2", "xyz"), "xyz");
  EXPECT_EQ(ini.ReadInteger("Options", "Music", 0), 7);
  EXPECT_EQ(ini.ReadInteger("Options", "Bad", -1), -1);
  EXPECT_EQ(ini.ReadInteger("Options", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("Options", "Nope", 42), 42);
  EXPECT_TRUE(ini.ReadBool("Options", "UDI", false));
  EXPECT_TRUE(ini.SectionExists("user"));
  EXPECT_TRUE(ini.ValueExists("options", "music"));
  std::vector<std::string> names;
  ini.ReadSections(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Options", "User"}));
  ini.ReadSection("Options", names);
  EXPECT_EQ(names, (std::vector<std::string>{"Music", "UDI", "Bad", "Hex"}));
  ini.ReadSectionValues("User", names);
  EXPECT_EQ(names, (std::vector<std::string>{"n1=Ace"}));
}

TEST_F(IniFile, WritesEraseAndLongValues) {
  TIniFile ini(file_);
  ini.WriteInteger("Options", "Music", 3);
  ini.WriteBool("Options", "UDI", false);
  ini.WriteString("eB", "e", "1 2 3");
  ini.DeleteKey("Options", "Bad");
  ini.EraseSection("User");
  EXPECT_EQ(ini.ReadString("Options", "Music", ""), "3");
  EXPECT_EQ(ini.ReadString("Options", "UDI", ""), "0");
  EXPECT_EQ(ini.ReadString("eB", "e", ""), "1 2 3");
  EXPECT_FALSE(ini.ValueExists("Options", "Bad"));
  EXPECT_FALSE(ini.SectionExists("User"));
  // Values come back through a 2048-character buffer.
  ini.WriteString("Table", "long", std::string(3000, 'a'));
  EXPECT_EQ(ini.ReadString("Table", "long", "").size(), 2047u);
}

TEST_F(IniFile, AFailedWriteRaises) {
  std::string bad = (dir_ / "missing" / "game.INI").string();
  TIniFile ini(bad);
  try {
    ini.WriteString("Options", "Music", "1");
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + bad);
  }
  EXPECT_THROW(ini.WriteInteger("Options", "Music", 1), EIniFileException);
}

// Two programs hold the file in memory, read at the same time; each saves
// what it changed, and the other's changes stay, whichever saves first.
TEST_F(IniFile, AMemorySaveKeepsWhatAnotherSavedMeanwhile) {
  auto value = [&](const char* Section, const char* Ident) {
    return TIniFile(file_).ReadString(Section, Ident, "(none)");
  };
  for (bool firstFirst : {true, false}) {
    SCOPED_TRACE(firstFirst ? "first saves first" : "second saves first");
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        << "[Options]\r\nMusic=7\r\nUDI=5\r\n[User]\r\nn1=Ace\r\n";
    TMemIniFile first(file_), second(file_);
    first.WriteString("Options", "Music", "3");
    first.WriteString("Options", "UDI", "5");  // as read: not a change
    first.WriteString("User", "n1", "Bob");    // changed, then back as read
    first.WriteString("User", "n1", "Ace");
    second.WriteString("Options", "UDI", "0");
    second.WriteString("Options", "Music", "7");  // as read
    second.WriteString("User", "n1", "Cy");
    second.WriteString("New", "k", "1");
    TMemIniFile& a = firstFirst ? first : second;
    TMemIniFile& b = firstFirst ? second : first;
    a.UpdateFile();
    b.UpdateFile();
    EXPECT_EQ(value("Options", "Music"), "3");
    EXPECT_EQ(value("Options", "UDI"), "0");
    EXPECT_EQ(value("User", "n1"), "Cy");
    EXPECT_EQ(value("New", "k"), "1");
    // Each now holds the file as it wrote it.
    EXPECT_EQ(b.ReadString("Options", "Music", ""), "3");
    EXPECT_EQ(b.ReadString("Options", "UDI", ""), "0");
  }
}

// Merge sees the file as another program left it and decides what goes in;
// a save that cannot be made keeps this object's changes for the next, and
// one that is made is what later changes count from.
TEST_F(IniFile, AMemorySaveMergesWithTheFileAsItIsNow) {
  TMemIniFile ini(file_);
  ini.WriteString("Options", "Music", "9");
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "[Options]\r\nUDI=1\r\n";
  ini.UpdateFile([](TMemIniFile& Fresh) {
    EXPECT_EQ(Fresh.ReadString("Options", "UDI", ""), "1");
    EXPECT_EQ(Fresh.ReadString("Options", "Music", ""), "9");
    Fresh.WriteString("Options", "UDI", "2");
  });
  EXPECT_EQ(TIniFile(file_).ReadString("Options", "UDI", ""), "2");
  EXPECT_EQ(TIniFile(file_).ReadString("Options", "Music", ""), "9");

  TMemIniFile later(file_);
  later.WriteString("Options", "Music", "4");
  fs::remove(file_);
  fs::create_directories(file_);  // cannot be replaced now
  EXPECT_THROW(later.UpdateFile(), EIniFileException);
  fs::remove_all(file_);
  later.UpdateFile();
  EXPECT_EQ(TIniFile(file_).ReadString("Options", "Music", ""), "4");
  // Its changes then count from what it saved: set back to the value it
  // first read, after another program's change, the key still goes in.
  TIniFile(file_).WriteString("Options", "Music", "5");
  later.WriteString("Options", "Music", "9");
  later.UpdateFile();
  EXPECT_EQ(TIniFile(file_).ReadString("Options", "Music", ""), "9");
}

// Another program's save lands while this one flushes (a slow disk, and the
// other went on without the save lock): the save is worked out again on the
// file as that one left it, and both programs' changes stay. Merge sees the
// new file each time, with this object's changes as it held them, not as the
// first try left them (here it writes a key of its own from the file).
TEST_F(IniFile, AMemorySaveThatFindsAnotherSavedMeanwhileMergesAgain) {
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "[Options]\r\nMusic=7\r\nUDI=5\r\n";
  TMemIniFile ini(file_);
  ini.WriteString("Options", "Music", "9");
  int flushes = 0;
  SetProfileWriteHook([&](TProfileWriteStep S) {
    if (S != pwsTempWritten || flushes++ > 0) return;
    const fs::path other = dir_ / "other";
    std::ofstream(other, std::ios::binary)
        << "[Options]\r\nMusic=7\r\nUDI=1\r\n[User]\r\nn1=Ann\r\n";
    fs::rename(other, file_);
  });
  std::vector<std::string> seen;
  ini.UpdateFile([&](TMemIniFile& Fresh) {
    const std::string music = Fresh.ReadString("Options", "Music", "");
    const std::string udi = Fresh.ReadString("Options", "UDI", "");
    seen.push_back(music + " " + udi);
    Fresh.WriteString("Options", "Music", music + "/" + udi);
  });
  SetProfileWriteHook(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"9 5", "9 1"}));
  TIniFile file(file_);
  EXPECT_EQ(file.ReadString("Options", "Music", ""), "9/1");
  EXPECT_EQ(file.ReadString("Options", "UDI", ""), "1");
  EXPECT_EQ(file.ReadString("User", "n1", ""), "Ann");
  EXPECT_EQ(ini.ReadString("User", "n1", ""), "Ann");
}

TEST(RandomGenerator, SeedReplaysAndStaysInRange) {
  RandSeed = 12345;
  std::vector<int> a;
  for (int i = 0; i < 100; ++i) a.push_back(Random(10));
  RandSeed = 12345;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Random(10), a[static_cast<size_t>(i)]);
  bool seen[10] = {};
  for (int v : a) {
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
    seen[v] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-5), 0);
  EXPECT_EQ(Random(1), 0);
  double f = RandomFloat();
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1.0);
}

}  // namespace
