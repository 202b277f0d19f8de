// The MP3 readers on files built byte by byte in the test.
#include "music/mpeg_audio.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "music/music_fixtures.h"

namespace mf = music_fixtures;

namespace {

// Builds a 128-byte ID3v1 tag filled with spaces: "TAG", the title at offset 3, the artist at 33
// with a trailing 0x01 control byte, the year at 93, and a 30-byte comment from 97 to 126. The
// caller's bytes then overwrite offsets 125 to 127, so they decide the version, the track and the
// genre.
std::vector<uint8_t> Id3v1(uint8_t b125, uint8_t b126, uint8_t genre) {
  std::vector<uint8_t> t(128, ' ');
  std::memcpy(t.data(), "TAG", 3);
  std::memcpy(t.data() + 3, "Title", 5);
  std::memcpy(t.data() + 33, "Artist\x01", 7);
  std::memcpy(t.data() + 93, "1999", 4);
  // Writes the letters a to z and then a to d, so every comment byte is non-zero until offsets 125
  // and 126 are overwritten below.
  for (int i = 0; i < 30; ++i) t[97 + i] = static_cast<uint8_t>('a' + i % 26);
  t[125] = b125;
  t[126] = b126;
  t[127] = genre;
  return t;
}

TEST(ID3v1, VersionCommentTrackAndGenreFollowTheLastBytes) {
  // Each case gives the three tail bytes followed by what the reader must report. The genre byte
  // 147 gives "Synthpop", 0 gives "Blues", and 255 or 148 give an empty name.
  struct TCase {
    uint8_t B125, B126, Genre;
    uint8_t Version;
    size_t CommentLength;
    uint8_t Track;
    const char* GenreName;
  };
  // In the third case, a space at 125 with 'x' at 126 still reads as version 2 with track 'x' and
  // a 28-byte comment. In the fourth, two letters read as version 1 with the full 30-byte comment
  // and track 0.
  const TCase cases[] = {
      {0, 7, 147, 2, 28, 7, "Synthpop"},
      {0, 0, 0, 1, 28, 0, "Blues"},  // 30-byte field, trailing zeros trimmed
      {' ', 'x', 255, 2, 28, 'x', ""},
      {'y', 'z', 148, 1, 30, 0, ""},
  };
  for (const TCase& c : cases) {
    // The 500 zero bytes in front put the tag in the file's last 128 bytes, where the reader looks
    // for it.
    std::vector<uint8_t> file(500, 0);
    const std::vector<uint8_t> tag = Id3v1(c.B125, c.B126, c.Genre);
    file.insert(file.end(), tag.begin(), tag.end());
    TID3v1 r;
    ASSERT_TRUE(r.ReadFromFile(mf::WriteBytes("v1.mp3", file)));
    EXPECT_TRUE(r.Exists);
    EXPECT_EQ(r.VersionID, c.Version);
    EXPECT_EQ(r.Comment.size(), c.CommentLength);
    EXPECT_EQ(r.Track, c.Track);
    EXPECT_EQ(r.GetGenre(), c.GenreName);
    EXPECT_EQ(r.Title, "Title");
    EXPECT_EQ(r.Artist, "Artist") << "control characters trimmed";
    EXPECT_EQ(r.Year, "1999");
  }
  TID3v1 r;
  // A 127-byte file is one byte short of a tag, so the read fails, as it does for an absent file.
  // A 200-byte file of zeros reads successfully but has no tag, and its genre stays 255.
  EXPECT_FALSE(r.ReadFromFile(mf::WriteBytes("short.mp3", std::vector<uint8_t>(127, 0))));
  EXPECT_FALSE(r.ReadFromFile(mf::TempDir() + "/missing.mp3"));
  ASSERT_TRUE(r.ReadFromFile(mf::WriteBytes("notag.mp3", std::vector<uint8_t>(200, 0))));
  EXPECT_FALSE(r.Exists);
  EXPECT_EQ(r.GenreID, 255);
}

// An ID3v2 tag of the given frames (name, content) behind a 10-byte header.
std::vector<uint8_t> Id3v2(uint8_t version,
                           const std::vector<std::pair<std::string, std::vector<uint8_t>>>& frames,
                           uint8_t flags = 0, int extraSize = 0) {
  std::vector<uint8_t> body;
  // Each frame is its name, then its content size in plain big-endian bytes, then the content.
  // Version 2 uses three size bytes; later versions use four plus two zero flag bytes.
  for (const auto& [name, content] : frames) {
    body.insert(body.end(), name.begin(), name.end());
    const uint32_t n = static_cast<uint32_t>(content.size());
    if (version == 2) {
      body.insert(body.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    } else {
      body.insert(body.end(),
                  {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0});
    }
    body.insert(body.end(), content.begin(), content.end());
  }
  // Adds sixteen zero bytes of padding after the last frame.
  body.resize(body.size() + 16, 0);
  // extraSize lets the header claim more bytes than are written, which the oversized-tag test
  // relies on.
  const uint32_t size = static_cast<uint32_t>(body.size()) + static_cast<uint32_t>(extraSize);
  // The header size holds seven bits per byte. For example, a body of 300 bytes is written as 0,
  // 0, 2, 44, because 2 × 128 + 44 = 300.
  std::vector<uint8_t> t = {'I',
                            'D',
                            '3',
                            version,
                            0,
                            flags,
                            uint8_t((size >> 21) & 0x7F),
                            uint8_t((size >> 14) & 0x7F),
                            uint8_t((size >> 7) & 0x7F),
                            uint8_t(size & 0x7F)};
  std::copy(body.begin(), body.end(), std::back_inserter(t));
  // The 0x10 flag adds a 10-byte footer after the body without counting it in the header size.
  if (flags & 0x10) t.resize(t.size() + 10, 0);
  return t;
}

// Builds text frame content: encoding byte 0 followed by the string's bytes, with no terminator.
std::vector<uint8_t> Latin(const std::string& s) {
  std::vector<uint8_t> v{0};
  std::copy(s.begin(), s.end(), std::back_inserter(v));
  return v;
}

TEST(ID3v2, FramesOfEachVersionFeedTheFields) {
  // Encoding 1 with the little-endian mark FF FE. The last code unit, FF 00, is the letter U+00FF.
  const std::vector<uint8_t> utf16 = {1,   0xFF, 0xFE, 'A', 0,
                                      'B', 0,    0xFF, 0};  // "ABÿ" with its BOM
  // Here the mark is FE FF, so "CD" is read big-endian.
  const std::vector<uint8_t> utf16be = {1, 0xFE, 0xFF, 0, 'C', 0, 'D'};
  // COMM: encoding 1, language, description "d" in UTF-16 (its terminator
  // starts on an odd offset of the content), then the text.
  const std::vector<uint8_t> comm = {1, 'e', 'n',  'g',  0xFF, 0xFE, 'd', 0,
                                     0, 0,   0xFF, 0xFE, 'h',  0,    'i', 0};
  for (uint8_t version : {3, 4}) {
    SCOPED_TRACE(version);
    // TALB is empty, yet the test expects Album from TOAL. TRCK "3/12" must give track 3, TDRC
    // must give its first four characters as the year, and "(17)Rock" must give the text after the
    // number.
    const auto tag = Id3v2(version, {{"TIT2", utf16},
                                     {"TPE1", utf16be},
                                     {"TOPE", Latin("Other")},
                                     {"TALB", {}},
                                     {"TOAL", Latin("Original album")},
                                     {"TRCK", Latin("3/12")},
                                     {"TDRC", Latin("2004-05-06")},
                                     {"TCON", Latin("(17)Rock")},
                                     {"COMM", comm},
                                     {"TIT1", {3, 'x'}}});
    std::vector<uint8_t> file = tag;
    file.resize(file.size() + 300, 0);
    TID3v2 r;
    ASSERT_TRUE(r.ReadFromFile(mf::WriteBytes("v2.mp3", file)));
    EXPECT_TRUE(r.Exists);
    EXPECT_EQ(r.VersionID, version);
    // Size counts the whole tag, the 10-byte header included.
    EXPECT_EQ(r.Size, static_cast<int32_t>(tag.size()));
    // U+00FF is a letter, not a byte-order mark; code page 1251 has no
    // place for it and shows it as '?'.
    EXPECT_EQ(r.Title, "AB?");
    EXPECT_EQ(r.Artist, "CD");
    EXPECT_EQ(r.Album, "Original album");
    EXPECT_EQ(r.Track, 3);
    EXPECT_EQ(r.Year, "2004");
    EXPECT_EQ(r.Genre, "Rock");
    EXPECT_EQ(r.Comment, "hi");
  }
  // Version 2.2 names, a bare genre number and a track that is not a number.
  std::vector<uint8_t> file =
      Id3v2(2, {{"TT2", Latin("Two")}, {"TRK", Latin("x/12")}, {"TCO", Latin("(13)")}});
  file.resize(file.size() + 300, 0);
  TID3v2 r;
  ASSERT_TRUE(r.ReadFromFile(mf::WriteBytes("v22.mp3", file)));
  EXPECT_EQ(r.Title, "Two");
  EXPECT_EQ(r.Track, 0);
  EXPECT_EQ(r.Genre, "");
}

TEST(ID3v2, SizeCountsTheFooterAndMustFitTheFile) {
  std::vector<uint8_t> file = Id3v2(4, {{"TIT2", Latin("T")}}, 0x10);
  const size_t tagSize = file.size();
  file.resize(file.size() + 100, 0);
  TID3v2 r;
  ASSERT_TRUE(r.ReadFromFile(mf::WriteBytes("footer.mp3", file)));
  // With the footer flag, Size includes the 10 footer bytes that the header size leaves out.
  EXPECT_EQ(r.Size, static_cast<int32_t>(tagSize));
  EXPECT_EQ(r.Title, "T");

  // The header claims 100000 bytes more than the file holds. The reader still reports a tag but
  // sets Size to 0 and fills no fields.
  std::vector<uint8_t> big = Id3v2(3, {{"TIT2", Latin("T")}}, 0, 100000);
  ASSERT_TRUE(r.ReadFromFile(mf::WriteBytes("big.mp3", big)));
  EXPECT_TRUE(r.Exists);
  EXPECT_EQ(r.Size, 0);
  EXPECT_EQ(r.Title, "");
  // Nine bytes are one fewer than a tag header, so the read fails.
  EXPECT_FALSE(r.ReadFromFile(mf::WriteBytes("nine.mp3", std::vector<uint8_t>(9, 'I'))));
}

// A frame header: MPEG version bits, layer bits, rate indexes, padding and
// mode; no CRC.
std::array<uint8_t, 4> Header(int ver, int layer, int br, int sr, bool pad, int mode) {
  // Byte 1 holds the sync bits 0xE0, the version in bits 4 to 3, the layer in bits 2 to 1, and bit
  // 0 set for no CRC. Byte 2 holds the bit-rate index, the sample-rate index and the padding bit.
  // Byte 3 holds the channel mode in its top two bits, where 3 is mono.
  return {0xFF, uint8_t(0xE0 | ver << 3 | layer << 1 | 1),
          uint8_t(br << 4 | sr << 2 | (pad ? 2 : 0)), uint8_t(mode << 6)};
}

TEST(MPEGaudio, FrameLengthsAndSamplesAgreeWithLibmpg123) {
  // The loops skip version value 1, bit-rate indexes 0 and 15, and sample-rate index 3.
  for (int ver : {0, 2, 3}) {
    for (int layer : {1, 2, 3}) {
      for (int br = 1; br <= 14; ++br) {
        for (int sr = 0; sr <= 2; ++sr) {
          for (bool pad : {false, true}) {
            // MPEG 1 Layer II allows its lowest rates in mono only and its
            // highest in stereo only.
            const int kbps =
                MPEGBitRate(DecodeMPEGFrameHeader(Header(ver, layer, br, sr, pad, 0).data()));
            const int mode = (ver == 3 && layer == 2 && (kbps <= 56 || kbps == 80)) ? 3 : 0;
            const auto h = Header(ver, layer, br, sr, pad, mode);
            const TFrameData f = DecodeMPEGFrameHeader(h.data());
            const uint16_t len = MPEGFrameLength(f);
            SCOPED_TRACE(testing::Message() << "version " << ver << " layer " << layer << " rate "
                                            << br << " sr " << sr << " pad " << pad);
            // Three frames of silence; libmpg123 parses the first.
            std::vector<uint8_t> data;
            // Writes three identical frames of header plus zeros, each exactly len bytes apart, so
            // the first has a successor at the expected place.
            for (int i = 0; i < 3; ++i) {
              data.insert(data.end(), h.begin(), h.end());
              data.resize(data.size() + len - 4, 0);
            }
            mpg123_handle* mh = mpg123_new(nullptr, nullptr);
            mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
            mpg123_open_feed(mh);
            mpg123_feed(mh, data.data(), data.size());
            off_t num;
            unsigned char* audio;
            size_t bytes;
            int r = mpg123_decode_frame(mh, &num, &audio, &bytes);
            // The first call may only announce the stream's format, so it is called again to
            // decode the frame.
            if (r == MPG123_NEW_FORMAT) r = mpg123_decode_frame(mh, &num, &audio, &bytes);
            mpg123_frameinfo2 fi{};
            ASSERT_EQ(mpg123_info2(mh, &fi), MPG123_OK);
            EXPECT_EQ(len, fi.framesize);  // header included
            EXPECT_EQ(MPEGFrameSamples(f), mpg123_spf(mh));
            EXPECT_EQ(MPEGSampleRate(f), fi.rate);
            EXPECT_EQ(MPEGBitRate(f), fi.bitrate);
            mpg123_delete(mh);
          }
        }
      }
    }
  }
}

// A file of CBR frames of MPEG 1 Layer III at 128 kbit/s and 44100 Hz.
std::vector<uint8_t> CbrFrames(size_t bytes) {
  // Uses MPEG 1 Layer III, bit-rate index 9 and sample-rate index 0. Each frame is then 144 ×
  // 128000 / 44100, or 417 bytes.
  const auto h = Header(3, 1, 9, 0, false, 0);
  const uint16_t len = MPEGFrameLength(DecodeMPEGFrameHeader(h.data()));
  std::vector<uint8_t> v;
  while (v.size() < bytes) {
    v.insert(v.end(), h.begin(), h.end());
    v.resize(v.size() + len - 4, 0);
  }
  // Cuts the last frame short so the file is exactly the requested size.
  v.resize(bytes);
  return v;
}

TEST(MPEGaudio, DurationFromTheBitRateOrTheVbrHeader) {
  TMPEGaudio m;
  ASSERT_TRUE(m.ReadFromFile(mf::WriteBytes("cbr.mp3", CbrFrames(1000000))));
  EXPECT_TRUE(m.IsValid());
  EXPECT_EQ(m.Frame.Position, 0);
  EXPECT_EQ(m.GetBitRate(), 128);
  EXPECT_EQ(m.GetSampleRate(), 44100);
  // 1000000 bytes × 8 / 128000 bit/s gives 62.5 s.
  EXPECT_DOUBLE_EQ(m.GetDuration(), 62.5);
  EXPECT_EQ(m.GetChannelMode(), "Stereo");

  // A Xing header of 1000 frames in the first frame.
  std::vector<uint8_t> x = CbrFrames(100000);
  // Places the Xing tag after the 4-byte header and the 32 bytes of MPEG 1 stereo side
  // information. The flags 0x0F are followed by the frame and byte counts, big-endian, that are
  // checked below.
  std::memcpy(&x[4 + 32], "Xing\0\0\0\x0F\0\0\x03\xE8\0\x06\x1A\x80", 16);
  ASSERT_TRUE(m.ReadFromFile(mf::WriteBytes("xing.mp3", x)));
  EXPECT_TRUE(m.VBR.Found);
  EXPECT_EQ(m.VBR.Frames, 1000);
  EXPECT_EQ(m.VBR.Bytes, 400000);
  // 1000 frames × 1152 samples / 44100 Hz is about 26.12 s.
  EXPECT_NEAR(m.GetDuration(), 1000 * 1152 / 44100.0, 1e-9);
  EXPECT_EQ(m.GetBitRate(), 122);  // 400 × 44100 / 144 / 1000 = 122.5, half to even

  // Layer I of MPEG 2: 4-byte slots and 384 samples a frame.
  const auto h1 = Header(2, 3, 8, 0, true, 3);
  const TFrameData f1 = DecodeMPEGFrameHeader(h1.data());
  // 12 × 128000 / 22050 rounds down to 69 slots, plus one padding slot gives 70, and 70 × 4 bytes
  // gives 280 bytes.
  EXPECT_EQ(MPEGFrameLength(f1), (12 * 128000 / 22050 + 1) * 4);
  EXPECT_EQ(MPEGFrameSamples(f1), 384);
}

TEST(MPEGaudio, SearchSkipsFalseHeadersAndNeverLooksPastItsWindow) {
  // A header whose successor is not a frame, then real frames.
  std::vector<uint8_t> v = {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3};
  const std::vector<uint8_t> frames = CbrFrames(20000);
  v.insert(v.end(), frames.begin(), frames.end());
  TMPEGaudio m;
  ASSERT_TRUE(m.ReadFromFile(mf::WriteBytes("false.mp3", v)));
  EXPECT_TRUE(m.Frame.Found);
  EXPECT_EQ(m.Frame.Position, 7);

  // A lone frame header at the last searched position whose successor would
  // lie past the window: no frame, nothing read out of bounds.
  std::vector<uint8_t> edge(3458, 0);
  // MPEG 2.5 Layer II at 8000 Hz. The header is placed at 1729, half of 3458, so a successor would
  // begin at 1729 + 2881 = 4610, past the file's end.
  const auto h = Header(0, 2, 14, 2, true, 0);  // MPEG 2.5 Layer II, 2881 bytes
  std::memcpy(&edge[3458 - 1729], h.data(), 4);
  ASSERT_TRUE(m.ReadFromFile(mf::WriteBytes("edge.mp3", edge)));
  EXPECT_FALSE(m.Frame.Found);
  EXPECT_FALSE(m.IsValid());

  // The second window, half-way through the file.
  std::vector<uint8_t> late(200000, 0);
  const std::vector<uint8_t> some = CbrFrames(10000);
  // The frames begin at byte 100000 of 200000 zeros, and the test expects them to be found there.
  std::copy(some.begin(), some.end(), late.begin() + 100000);
  ASSERT_TRUE(m.ReadFromFile(mf::WriteBytes("late.mp3", late)));
  EXPECT_TRUE(m.Frame.Found);

  // A 100-byte file of 0xFF bytes makes the read fail.
  EXPECT_FALSE(m.ReadFromFile(mf::WriteBytes("tiny.mp3", std::vector<uint8_t>(100, 0xFF))));
  EXPECT_FALSE(m.IsValid());
}

TEST(MPEGaudio, GeneratedMusicIsValid) {
  for (const char* name : {"menu", "main", "boss"}) {
    TMPEGaudio m;
    // Reads the MP3 files in the build folder's data/music and expects each to have both tags, a
    // Xing header and a duration between 20 and 40 seconds.
    ASSERT_TRUE(m.ReadFromFile(std::string(TAL_BIN_DIR) + "/data/music/" + name + ".mp3"));
    EXPECT_TRUE(m.IsValid()) << name;
    EXPECT_TRUE(m.ID3v1.Exists);
    EXPECT_TRUE(m.ID3v2.Exists);
    EXPECT_TRUE(m.VBR.Found);
    EXPECT_EQ(std::string(m.VBR.ID, 4), "Xing");
    EXPECT_GE(m.GetDuration(), 20.0);
    EXPECT_LE(m.GetDuration(), 40.0);
  }
}

}  // namespace
