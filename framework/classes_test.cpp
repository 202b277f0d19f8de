/*
 * Unit tests for the framework's streams, owned components, collections, rounding and text
 * parsing, each test checking one behaviour against literal expectations. Stream tests cover the
 * byte order of stored values, reads past the end, backslash file paths and open errors. Component
 * tests make the owner's destruction order visible. The numeric and text tests pin down halves,
 * saturation and the limits each parser accepts.
 */
#include "framework/classes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

TEST(Stream, ReadBufferRaisesPastTheEnd) {
  TMemoryStream s;
  s.WriteValue<uint32_t>(0x11223344);
  s.SetPosition(0);
  // Writing 0x11223344 and reading 16 bits gives the low half, 0x3344, so values are stored low
  // byte first; two of the four bytes remain.
  EXPECT_EQ(s.ReadValue<uint16_t>(), 0x3344);
  EXPECT_EQ(s.Remaining(), 2);
  uint32_t v;
  // Asking for four bytes when two remain must throw rather than return a short read.
  EXPECT_THROW(s.ReadBuffer(&v, 4), EReadError);
}

TEST(Stream, FileRoundTripWithBackslashPath) {
  auto dir = std::filesystem::temp_directory_path() / "tal_classes_test";
  std::filesystem::create_directories(dir / "sub");
  // The name ends in a backslash separator even where the native one differs, so TFileStream and
  // FileExists must accept both separators.
  std::string win = (dir / "sub").string() + "\\f.bin";
  {
    // The inner scope closes the stream before FileExists and LoadFromFile look at the file.
    TFileStream f(win, fmCreate);
    f.WriteBuffer("abc", 3);
  }
  EXPECT_TRUE(FileExists(win));
  TMemoryStream m;
  m.LoadFromFile(win);
  EXPECT_EQ(std::string(m.Bytes().begin(), m.Bytes().end()), "abc");
  try {
    // This path was never created, so construction must throw EFOpenError; reaching FAIL means
    // nothing was thrown.
    TFileStream missing((dir / "nope").string(), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("Cannot open file"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(Component, OwnerFreesChildrenLastMadeFirst) {
  std::vector<std::string> freed;
  // Probe logs its name from its destructor, which makes the owner's freeing order observable.
  struct Probe : TComponent {
    Probe(TComponent* o, std::string n, std::vector<std::string>* log) : TComponent(o), log_(log) {
      SetName(n);
    }
    ~Probe() override { log_->push_back(Name()); }
    std::vector<std::string>* log_;
  };
  auto* root = new TComponent(nullptr);
  new Probe(root, "a", &freed);
  auto* b = new Probe(root, "b", &freed);
  new Probe(root, "c", &freed);
  // Lookup by name ignores case: "B" finds the child named "b".
  EXPECT_EQ(root->FindComponent("B"), b);
  // Deleting a child directly must detach it from its owner, so the count drops to two and b is
  // not freed again by the owner.
  delete b;
  EXPECT_EQ(root->ComponentCount(), 2);
  delete root;
  // b is logged first because it was deleted by hand; the owner then frees the remaining children
  // newest first, so c goes before a.
  EXPECT_EQ(freed, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(Collection, ItemsMoveAndDelete) {
  TCollection c;
  auto* a = c.Add();
  auto* b = c.Add();
  auto* d = c.Add();
  // Moving d to the front shifts a and b up by one, so b goes from index 1 to 2.
  d->SetIndex(0);
  EXPECT_EQ(c.Items(0), d);
  EXPECT_EQ(b->Index(), 2);
  c.Delete(1);  // a
  EXPECT_EQ(c.Count(), 2);
  // A deleted item is no longer found, so IndexOf gives -1.
  EXPECT_EQ(c.IndexOf(a), -1);
  // An index past the items raises EListError.
  EXPECT_THROW(c.Items(5), EListError);
}

TEST(Arithmetic, RoundHalvesToEvenAndNaNHasADefinedResult) {
  struct Case {
    double v;
    int32_t round, trunc;
  } cases[] = {{0.5, 0, 0}, {1.5, 2, 1}, {2.5, 2, 2}, {-2.5, -2, -2}, {-1.7, -2, -1}, {127.5, 128, 127}};
  for (auto c : cases) {
    EXPECT_EQ(Round(c.v), c.round) << c.v;
    EXPECT_EQ(Trunc(c.v), c.trunc) << c.v;
  }
  // NaN maps to 0, and values out of range saturate: 1e300 gives INT32_MAX and negative infinity
  // gives INT32_MIN.
  EXPECT_EQ(ToInt32(std::nan("")), 0);
  EXPECT_EQ(ToInt32(1e300), INT32_MAX);
  EXPECT_EQ(ToInt32(-1.0 / 0.0), INT32_MIN);
}

TEST(Text, FormatAndCaseInsensitiveCompare) {
  // Format takes printf-style specifiers, and %s accepts a std::string argument directly.
  EXPECT_EQ(Format("%s is not loaded", std::string("DDraw.dll")), "DDraw.dll is not loaded");
  EXPECT_EQ(Format("(%dx%d %dbit)", 800, 600, 16), "(800x600 16bit)");
  EXPECT_TRUE(SameText("Image", "iMAGE"));
  EXPECT_FALSE(SameText("Image", "Images"));
  // Surrounding spaces are ignored, but text that is no number throws EConvertError.
  EXPECT_EQ(StrToInt(" 42 "), 42);
  EXPECT_THROW(StrToInt("xyz"), EConvertError);
}

// Decimal text must fit the signed 32-bit range, but hexadecimal may use the whole 32-bit pattern:
// $FFFFFFFF reads as -1, and -$FFFFFFFF negates that pattern to 1. Both $ and 0x prefixes are
// accepted. More than 32 bits, or trailing characters, fail.
TEST(Text, TryStrToIntTakesDecimalValuesAndHexPatternsOf32Bits) {
  const struct {
    const char* Text;
    bool Ok;
    int Value;
  } cases[] = {{"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
               {"2147483648", false, 0},       {"$FFFFFFFF", true, -1},
               {"-$1", true, -1},              {"0x7fffffff", true, INT32_MAX},
               {"$100000000", false, 0},       {"$FFFFFFFFFFFFFFFF", false, 0},
               {"-$FFFFFFFF", true, 1},        {"12a", false, 0}};
  for (const auto& c : cases) {
    int v = 0;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
}

// The 64-bit parser trims spaces, keeps the full signed range and reads a 64-bit hex pattern as
// -1. It rejects one past either limit, a bare sign and empty text.
TEST(Text, StrToInt64KeepsTheWholeRange) {
  const struct {
    const char* Text;
    bool Ok;
    int64_t Value;
  } cases[] = {
      {"2147483648", true, 2147483648LL},
      {" -9223372036854775808 ", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"$10000000000000000", false, 0},
      {"12x", false, 0},
      {"-", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(TryStrToInt64(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  EXPECT_THROW(StrToInt64("xyz"), EConvertError);
}

}  // namespace
