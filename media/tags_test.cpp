/*
 * Builds ID3 tags byte by byte and checks what the reader makes of them. The builders nest as the
 * format does: text, apic or pic gives a frame's data, frame puts a header on it, tag wraps the
 * frames, and audio and id3v1 bytes may follow. The fixture writes the result to a temporary file
 * and passes it to ReadTags, which tests the header, the frame walk and the ID3v1 fallback
 * together. Other tests call steps such as decodeText, skipString and apicData directly. The last
 * ones feed in truncated, damaged and random bytes, the random ones from fixed seeds.
 */
#include "media/tags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "media/id3.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::string_view_literals;

// ---- A small builder for tag bytes -------------------------------------------------------------

Bytes operator+(Bytes a, const Bytes& b) {
  // The left operand is a copy, so a shared piece such as latinArtist can start a chain of +
  // without being changed.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The view's length decides how much is copied. A literal with a zero inside must carry the sv
// suffix, or it is cut at that zero.
Bytes raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Most significant byte first, the order of 2.3 frame sizes: be32(4) gives 00 00 00 04.
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Seven bits go in each byte, so 200 = 1 * 128 + 72 becomes 00 00 01 48. Bits above the 28th are
// dropped, which keeps usable sizes below 256 MiB.
Bytes syncsafe4(uint32_t v) {
  return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
          static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

// A text frame's data: encoding byte, then the bytes as given.
Bytes text(uint8_t encoding, std::string_view s) { return Bytes{encoding} + raw(s); }

// Writes the code units as they come and adds no byte-order mark; a case that wants one puts FF FE
// or FE FF in front. Surrogates pass through unpaired too, which the decoding tests rely on.
Bytes utf16(std::u16string_view s, bool bigEndian) {
  Bytes out;
  for (const char16_t u : s) {
    const auto hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

// One frame of a tag of the given major version: 2.2 has 3-byte ids and sizes,
// 2.4 sync-safe sizes, every other version plain 32-bit sizes and two flag bytes.
Bytes frame(int version, std::string_view id, const Bytes& data, uint8_t flags2 = 0) {
  // The name is not checked against the version: the caller passes three letters for 2.2 and four
  // otherwise, or a wrong one on purpose.
  Bytes out = raw(id);
  // Counts the bytes as given. Data that is already unsynchronised, or starts with a data-length
  // indicator, has those extra bytes in its size.
  const auto size = static_cast<uint32_t>(data.size());
  if (version == 2) {
    out = out + Bytes{static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
                      static_cast<uint8_t>(size)};
  } else {
    // flags2 lands at offset 9 of the frame header, the byte parseID3v2 looks at for 2.4. A 2.2
    // frame has no flags, so there the argument has no effect.
    out = out + (version == 4 ? syncsafe4(size) : be32(size)) + Bytes{0, flags2};
  }
  return out + data;
}

// The 10-byte header and the body.
Bytes tag(int version, const Bytes& body, uint8_t flags = 0) {
  // The size leaves out the ten header bytes, as ReadTags expects when it adds them back to
  // compare with the file size. The zero after the version is the revision.
  return raw("ID3") + Bytes{static_cast<uint8_t>(version), 0, flags} +
         syncsafe4(static_cast<uint32_t>(body.size())) + body;
}

// Whole-tag unsynchronisation as a 2.3 writer does it (a zero after every FF).
Bytes unsynchronise(const Bytes& b) {
  // Frame sizes inside b were set before the zeros go in, so they are right again only once
  // removeUnsync has run over the whole body. FF 00 becomes FF 00 00 here and comes back as FF 00.
  Bytes out;
  for (const uint8_t c : b) {
    out.push_back(c);
    if (c == 0xFF) out.push_back(0);
  }
  return out;
}

Bytes id3v1(std::string_view title, std::string_view artist) {
  Bytes out = raw("TAG");
  // Growing to 128 first fills the unused part of every field with zeros, where latin1 stops.
  // Title and artist have 30 bytes each, at 3 and 33; a longer title would run into the artist.
  out.resize(128, 0);
  std::copy(title.begin(), title.end(), out.begin() + 3);
  std::copy(artist.begin(), artist.end(), out.begin() + 33);
  return out;
}

// Stand-in for the audio between the tags; contains no "TAG" or "ID3".
Bytes audio(size_t n = 200) { return Bytes(n, 0x55); }

// A picture with FF 00 inside, to show it survives (or is unsynchronised) as it should.
const Bytes kPicture = {0x89, 'P', 'N', 'G', 0xFF, 0x00, 0x0D, 0x0A, 0x1A};

// Gives each test its own temporary directory, since googletest builds a new fixture object per
// test.
class TagsFile : public ::testing::Test {
 protected:
  // Goes through a real file because ReadTags takes a path. Pictures are wanted by default, so a
  // test that expects none shows that none was found, not that none was asked for.
  Tags read(const Bytes& file, bool wantPicture = true) {
    const std::string path = dir_.file("pista.mp3");
    test::writeFile(path, file);
    return ReadTags(path, wantPicture);
  }
  test::TempDir dir_;
};

// ---- Text frames, versions and tag-level flags -------------------------------------------------

struct FileCase {
  const char* name;
  // The complete file, including any audio and ID3v1 bytes. A case without them is often too short
  // for the ID3v1 lookup, which needs more than 128 bytes.
  Bytes file;
  std::string artist;
  std::string title;
};

// The 200-letter cases tell the two size formats apart. Their data is 201 bytes: 2.4 stores 01 49,
// which read plainly is 329 and runs past the tag; 2.3 stores C9, which read as sync-safe is 73
// and cuts the text. In the case whose extended header reaches the end, the letters TIT2 are
// themselves read as its size, a number far larger than the body, so nothing is skipped.
std::vector<FileCase> fileCases() {
  // Built with a 2.3 header, so it belongs in version 3 tags. It often comes last, to show whether
  // the walk got that far.
  const Bytes latinArtist = frame(3, "TPE1", text(0, "Art"));
  return {
      {"band before lead artist",
       tag(3, frame(3, "TPE2", text(0, "Banda")) + frame(3, "TPE1", text(0, "Solista")) +
                  frame(3, "TIT2", text(0, "Canci\xF3n"))) +
           audio(),
       "Banda", "Canción"},
      {"utf16 title with bom", tag(3, frame(3, "TIT2", Bytes{1, 0xFF, 0xFE} + utf16(u"Añoranza", false))), "",
       "Añoranza"},
      {"empty title frame leaves room for a later one",
       tag(3, frame(3, "TIT2", {1}) + frame(3, "TIT2", text(3, "Segunda"))), "", "Segunda"},
      {"empty title frame leaves room for id3v1",
       tag(3, latinArtist + frame(3, "TIT2", {0})) + audio() + id3v1("Del v1", "Otro"), "Art", "Del v1"},
      {"id3v1 alone: cut at zero, trimmed, latin1", audio() + id3v1("  Canci\xF3n \0basura"sv, "Mar\355a   "),
       "María", "Canción"},
      {"id3v1 fills only what is missing",
       tag(3, frame(3, "TIT2", text(0, "De v2"))) + audio() + id3v1("De v1", "Artista v1"), "Artista v1",
       "De v2"},
      {"file of 128 bytes is never read as id3v1", id3v1("T", "A"), "", ""},
      {"file of 129 bytes is", Bytes{0x55} + id3v1("T", "A"), "A", "T"},
      {"v2.3 whole-tag unsynchronisation",
       tag(3, unsynchronise(frame(3, "TIT2", text(0, "\377B")) + latinArtist), 0x80), "Art", "ÿB"},
      {"v2.4 ignores the whole-tag flag",
       tag(4, frame(4, "TIT2", {0, 'A', 0xFF, 0x00, 'B'}) + frame(4, "TPE1", text(0, "Art")), 0x80), "Art",
       "Aÿ"},
      {"v2.4 per-frame unsynchronisation", tag(4, frame(4, "TIT2", {0, 'A', 0xFF, 0x00, 'B'}, 0x02)), "",
       "AÿB"},
      {"v2.4 unsynchronisation then data-length indicator",
       tag(4, frame(4, "TIT2", be32(4) + Bytes{0, 'A', 0xFF, 0x00, 'B'}, 0x03)), "", "AÿB"},
      {"v2.4 data-length indicator", tag(4, frame(4, "TIT2", Bytes{0, 0, 0, 9} + text(3, "Título"), 0x01)),
       "", "Título"},
      {"v2.4 data-length indicator leaving nothing",
       tag(4, frame(4, "TIT2", {0, 'A', 'B', 'C'}, 0x01) + frame(4, "TIT2", text(0, "Luego"))), "", "Luego"},
      {"v2.4 data-length indicator on a frame under 4 bytes", tag(4, frame(4, "TIT2", {0, 'A', 'B'}, 0x01)),
       "", "AB"},
      {"v2.3 frame flags are not looked at", tag(3, frame(3, "TIT2", {0, 'A', 0xFF, 0x00, 'B'}, 0x03)), "",
       "Aÿ"},
      {"v2.3 extended header of size 6 skips 10 bytes",
       tag(3, be32(6) + Bytes(6, 0) + latinArtist + frame(3, "TIT2", text(0, "T")), 0x40), "Art", "T"},
      {"v2.4 extended header of sync-safe size 6 skips 6 bytes",
       tag(4, syncsafe4(6) + Bytes{1, 0} + frame(4, "TPE1", text(0, "Art")), 0x40), "Art", ""},
      {"extended header reaching the end skips nothing",
       tag(3, frame(3, "TIT2", text(0, "Sin extendido")), 0x40), "", "Sin extendido"},
      {"v2.4 sync-safe frame size", tag(4, frame(4, "TIT2", text(3, std::string(200, 'x')))), "",
       std::string(200, 'x')},
      {"v2.3 plain frame size", tag(3, frame(3, "TIT2", text(3, std::string(200, 'y')))), "",
       std::string(200, 'y')},
      {"unknown major version reads 2.3 frames", tag(5, frame(5, "TIT2", text(0, "Cinco"))), "", "Cinco"},
      {"v2.2 frames", tag(2, frame(2, "TP1", text(0, "Art")) + frame(2, "TT2", text(0, "Dos"))), "Art",
       "Dos"},
      {"v2.2 band", tag(2, frame(2, "TP2", text(0, "Banda")) + frame(2, "TP1", text(0, "Solista"))), "Banda",
       ""},
      {"v2.3 tag ignores v2.2 names", tag(3, frame(3, "TT2 ", text(0, "No"))), "", ""},
      {"zero-size frame stops the walk", tag(3, frame(3, "TIT2", {}) + latinArtist), "", ""},
      {"padding stops the walk", tag(3, Bytes(20, 0) + latinArtist), "", ""},
      {"a frame name starting with zero ends the frames",
       tag(3, raw("\0IT2"sv) + be32(4) + Bytes{0, 0} + text(0, "abc") + latinArtist), "", ""},
      {"frame running past the tag keeps what came before",
       tag(3, frame(3, "TIT2", text(0, "T")) + raw("TPE1") + be32(100) + Bytes{0, 0} + text(0, "Corto")) +
           audio() + id3v1("V1", "Artista v1"),
       "Artista v1", "T"},
      {"tag size past the end of the file skips the whole tag",
       raw("ID3") + Bytes{3, 0, 0} + syncsafe4(5000) + frame(3, "TIT2", text(0, "V2")) + audio() +
           id3v1("V1", "A1"),
       "A1", "V1"},
      {"tag size 0 is ignored",
       raw("ID3") + Bytes{3, 0, 0, 0, 0, 0, 0} + frame(3, "TIT2", text(0, "V2")) + audio() + id3v1("V1", ""),
       "", "V1"},
      {"white space around tag texts is trimmed", tag(3, frame(3, "TIT2", text(3, "\xC2\xA0 Hola\t"))), "",
       "Hola"},
  };
}

TEST_F(TagsFile, ReadsArtistAndTitle) {
  for (const FileCase& c : fileCases()) {
    SCOPED_TRACE(c.name);
    const Tags t = read(c.file);
    EXPECT_EQ(t.artist, c.artist);
    EXPECT_EQ(t.title, c.title);
    // None of these files holds a picture frame, so any bytes here would mean another frame had
    // been taken for one.
    EXPECT_TRUE(t.picture.empty());
  }
}

// The album and the ISRC a play log reports: from 2.3/2.4 frames, 2.2's
// three-letter ones, and the album from ID3v1 when the v2 tag has none.
TEST_F(TagsFile, ReadsAlbumAndIsrc) {
  struct Case {
    const char* name;
    Bytes file;
    const char* album;
    const char* isrc;
  };
  // In the first case text(1, "") supplies just the encoding byte, and the byte-order mark and the
  // UTF-16 text are added after it.
  const Case cases[] = {
      {"v2.3", tag(3, frame(3, "TALB", text(1, "") + Bytes{0xFF, 0xFE} + utf16(u"Año cero", false)) +
                         frame(3, "TSRC", text(0, "ARF451500123"))),
       "Año cero", "ARF451500123"},
      {"v2.4 utf-8", tag(4, frame(4, "TSRC", text(3, " USRC17607839 ")) + frame(4, "TALB", text(3, "Ñandú"))),
       "Ñandú", "USRC17607839"},
      {"v2.2", tag(2, frame(2, "TAL", text(0, "Viejo")) + frame(2, "TRC", text(0, "GBAYE0000351"))), "Viejo",
       "GBAYE0000351"},
      {"album from v1 only", tag(3, frame(3, "TIT2", text(0, "T"))) + audio() + [] {
         // The id3v1 builder leaves the album blank, so it is copied in at 63, after the 3-byte
         // mark and two 30-byte fields.
         Bytes v1 = id3v1("T", "A");
         const std::string_view album = "Del v1";
         std::copy(album.begin(), album.end(), v1.begin() + 63);
         return v1;
       }(),
       "Del v1", ""},
      {"none", tag(3, frame(3, "TIT2", text(0, "T"))), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading without pictures must not affect the text fields.
    const Tags t = read(c.file, false);
    EXPECT_EQ(t.album, c.album);
    EXPECT_EQ(t.isrc, c.isrc);
  }
}

// ---- Pictures ----------------------------------------------------------------------------------

Bytes apic(uint8_t encoding, const Bytes& description, const Bytes& picture) {
  // The bytes are the encoding, the MIME type with its zero, picture type 3, the description and
  // the picture. The description must bring its own terminator, one zero or two according to the
  // encoding; {0} is an empty one-byte description.
  return Bytes{encoding} + raw("image/png") + Bytes{0, 3} + description + picture;
}

Bytes pic(const Bytes& description, const Bytes& picture) {
  // Five fixed bytes come before the description: the encoding, three letters of image format and
  // the picture type. Unlike the MIME type in apic, the format has no terminator.
  return Bytes{0} + raw("PNG") + Bytes{3} + description + picture;
}

struct PictureCase {
  const char* name;
  Bytes file;
  // Empty when no picture is expected, and also when an empty PIC was accepted.
  Bytes picture;
};

std::vector<PictureCase> pictureCases() {
  // Seven bytes is the largest APIC picture that apicData refuses, and the eight of the next one
  // are the fewest it accepts. kPicture has nine and drops to eight when its FF 00 is undone, so
  // it still passes.
  const Bytes small(7, 0xAB);
  const Bytes other = {1, 2, 3, 4, 5, 6, 7, 8};
  return {
      {"apic", tag(3, frame(3, "APIC", apic(0, raw("Portada") + Bytes{0}, kPicture))), kPicture},
      {"apic of 7 bytes gives none", tag(3, frame(3, "APIC", apic(0, {0}, small))), {}},
      {"a later apic after a too small one",
       tag(3, frame(3, "APIC", apic(0, {0}, small)) + frame(3, "APIC", apic(0, {0}, other))), other},
      {"the first apic wins",
       tag(3, frame(3, "APIC", apic(0, {0}, kPicture)) + frame(3, "APIC", apic(0, {0}, other))), kPicture},
      // 'A' then U+0100: the zero pair at odd offset 1 is not a terminator.
      {"apic with utf16 description",
       tag(3, frame(3, "APIC", apic(1, Bytes{0xFF, 0xFE, 'A', 0, 0, 1, 0, 0}, other))), other},
      {"apic utf8 description", tag(4, frame(4, "APIC", apic(3, raw("Descripción") + Bytes{0}, other))),
       other},
      {"apic without a description terminator", tag(3, frame(3, "APIC", apic(0, raw("sin fin"), {}))), {}},
      {"v2.4 apic unsynchronised",
       tag(4, frame(4, "APIC", apic(0, {0}, kPicture), 0x02)),
       {0x89, 'P', 'N', 'G', 0xFF, 0x0D, 0x0A, 0x1A}},
      {"pic has no minimum size", tag(2, frame(2, "PIC", pic({0}, {1, 2, 3}))), {1, 2, 3}},
      {"pic with an empty picture is still taken",
       tag(2, frame(2, "PIC", pic({0}, {})) + frame(2, "PIC", pic({0}, other))),
       {}},
      {"pic without a terminator is not taken",
       tag(2, frame(2, "PIC", pic(raw("sin fin"), {})) + frame(2, "PIC", pic({0}, other))), other},
      {"pic of 5 bytes is passed over",
       tag(2, frame(2, "PIC", {0, 'P', 'N', 'G', 3}) + frame(2, "PIC", pic({0}, other))), other},
  };
}

TEST_F(TagsFile, ReadsPicture) {
  for (const PictureCase& c : pictureCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.file).picture, c.picture);
  }
}

TEST_F(TagsFile, PictureOnlyWhenWanted) {
  const Bytes file = tag(3, frame(3, "APIC", apic(0, {0}, kPicture)) + frame(3, "TIT2", text(0, "T")));
  const Tags t = read(file, false);
  EXPECT_TRUE(t.picture.empty());
  // The title frame comes after the picture frame, so this shows that an unwanted picture is
  // stepped over and does not end the walk.
  EXPECT_EQ(t.title, "T");
  EXPECT_EQ(read(file, true).picture, kPicture);
}

// ---- Files that are not what they seem ---------------------------------------------------------

TEST_F(TagsFile, UnreadablePathsGiveEmptyResults) {
  const std::string fifo = dir_.file("tuberia.mp3");
  // With no writer, a plain open for reading would wait for ever, and the test would hang instead
  // of failing. ReadTags opens without blocking and then turns the FIFO away because it is not a
  // regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO nobody writes to must not block the caller.
  for (const std::string& path : {dir_.file("no-existe.mp3"), dir_.path().string(), fifo}) {
    SCOPED_TRACE(path);
    const Tags t = ReadTags(path, true);
    EXPECT_TRUE(t.artist.empty() && t.title.empty() && t.picture.empty());
  }
  // An empty file is a regular one, so it gets past that check; the ten header bytes then cannot
  // be read, and it is too short for ID3v1.
  const Tags empty = read({});
  EXPECT_TRUE(empty.artist.empty() && empty.title.empty() && empty.picture.empty());
}

// The largest tag read is one byte under 64 MiB. The files are sparse, so this costs
// little disk; the reader itself reads the whole body.
TEST_F(TagsFile, TagSizeLimit) {
  // 67,108,863 is 2^26 - 1, the last size accepted; the next one is refused.
  for (const uint32_t size : {67'108'863u, 67'108'864u}) {
    SCOPED_TRACE(size);
    const std::string path = dir_.file("grande.mp3");
    test::writeFile(path,
                    raw("ID3") + Bytes{4, 0, 0} + syncsafe4(size) + frame(4, "TIT2", text(0, "Grande")));
    // Extends the file to exactly header plus body, so the check against the file size passes for
    // both sizes and only the limit can tell them apart. The added zeros read as padding, which
    // ends the frame walk after the title.
    std::filesystem::resize_file(path, 10 + uint64_t{size});
    EXPECT_EQ(ReadTags(path, false).title, size < 67'108'864u ? "Grande" : "");
  }
}

// ---- The named steps ---------------------------------------------------------------------------

// ReplayGain's track values, as foobar2000, mp3gain and the taggers store
// them: a TXXX frame whose description names the value, in any encoding.
TEST_F(TagsFile, ReadsReplayGain) {
  // Builds a user-text frame: one encoding byte, the description, its terminator, then the value.
  const auto txxx = [](int version, uint8_t encoding, const Bytes& description, const Bytes& value) {
    // UTF-16 ends a string with a zero pair and the other encodings with one zero. The wrong width
    // would make skipString miss the value or start it in the wrong place.
    const Bytes zero = encoding == 1 || encoding == 2 ? Bytes{0, 0} : Bytes{0};
    return frame(version, version == 2 ? "TXX" : "TXXX", Bytes{encoding} + description + zero + value);
  };
  // Adds the byte-order mark to each string, because readUserText decodes the description and the
  // value separately.
  const auto le16 = [](std::u16string_view s) { return Bytes{0xFF, 0xFE} + utf16(s, false); };
  struct Case {
    const char* name;
    Bytes file;
    std::optional<double> gain, peak;
  };
  // In the garbage case "-6,20 dB" yields -6 with ",20 dB" left over. That is not a unit, so the
  // gain stays unset and the later "-3 dB" frame is still considered.
  const Case cases[] = {
      {"v2.3 latin1", tag(3, txxx(3, 0, raw("REPLAYGAIN_TRACK_GAIN"), raw("-6.20 dB")) +
                                 txxx(3, 0, raw("REPLAYGAIN_TRACK_PEAK"), raw("0.988525"))),
       -6.2, 0.988525},
      {"v2.4 utf-16, lower case", tag(4, txxx(4, 1, le16(u"replaygain_track_gain"), le16(u"+2.41 dB")) +
                                             txxx(4, 1, le16(u"replaygain_track_peak"), le16(u"1.2"))),
       2.41, 1.2},
      {"v2.2 TXX, utf-8", tag(2, txxx(2, 3, raw("REPLAYGAIN_TRACK_GAIN"), raw("-0.5dB"))), -0.5, std::nullopt},
      {"album values are not the track's", tag(3, txxx(3, 0, raw("REPLAYGAIN_ALBUM_GAIN"), raw("-6.20 dB"))),
       std::nullopt, std::nullopt},
      {"garbage is ignored, a later good frame read",
       tag(3, txxx(3, 0, raw("REPLAYGAIN_TRACK_GAIN"), raw("-6,20 dB")) +
                  txxx(3, 0, raw("REPLAYGAIN_TRACK_PEAK"), raw("-1")) +
                  txxx(3, 0, raw("REPLAYGAIN_TRACK_GAIN"), raw("-3 dB"))),
       -3.0, std::nullopt},
      {"no terminator after the description", tag(3, frame(3, "TXXX", text(0, "REPLAYGAIN_TRACK_GAIN"))),
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The audio takes the file past 128 bytes, so the ID3v1 lookup runs as well and must leave
    // these values alone.
    const Tags t = read(c.file + audio());
    // Exact comparison of doubles works here because from_chars gives the double nearest to the
    // decimal text, as the literal in the table does.
    EXPECT_EQ(t.trackGain, c.gain);
    EXPECT_EQ(t.trackPeak, c.peak);
  }
}

TEST(ReplayGainValues, OnlyWhatATaggerWrites) {
  struct Case {
    std::string_view text;
    std::optional<double> gain, peak;
  };
  // A gain may be up to 60 either way, with or without "dB"; a peak must be 0 to 10 with nothing
  // after it, so "0.75" is valid as both. Only the fixed form is read: "1e3" gives 1 and leaves
  // "e3", and "0x1p3" gives 0 and leaves "x1p3", and the leftover makes both functions refuse.
  const Case cases[] = {
      {"-6.20 dB", -6.2, std::nullopt},
      {" +1.5DB ", 1.5, std::nullopt},
      {"-12", -12.0, std::nullopt},
      {"0.75", 0.75, 0.75},
      {"60", 60.0, std::nullopt},
      {"60.01 dB", std::nullopt, std::nullopt},
      {"-1", -1.0, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"inf dB", std::nullopt, std::nullopt},
      {"0x1p3", std::nullopt, std::nullopt},
      {"-6,20 dB", std::nullopt, std::nullopt},
      {"-6.2 dB extra", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"dB", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replayGainDb(c.text), c.gain);
    EXPECT_EQ(replayPeak(c.text), c.peak);
  }
}

TEST(Syncsafe, UsesSevenBitsOfEachByte) {
  // syncsafe takes a span of exactly four bytes, so each list below must have four. The span
  // points into the parameter, which lives until the call returns.
  const auto value = [](Bytes b) { return syncsafe(std::span<const uint8_t, 4>(b.data(), 4)); };
  EXPECT_EQ(value({0, 0, 0, 0x7F}), 127u);
  EXPECT_EQ(value({0, 0, 1, 0}), 128u);
  EXPECT_EQ(value({0x01, 0x02, 0x03, 0x04}), (1u << 21) | (2u << 14) | (3u << 7) | 4u);
  // 28 bits is the most four bytes can carry.
  EXPECT_EQ(value({0xFF, 0xFF, 0xFF, 0xFF}), 0x0FFFFFFFu);
  // The top bits are masked off, not treated as an error: 0x81 counts as 1.
  EXPECT_EQ(value({0x80, 0x80, 0x80, 0x81}), 1u);
}

// The pair D83C DFB5 decodes as 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. With two high surrogates
// before a low one, the first has no partner and becomes U+FFFD, and the second still pairs. The
// unpaired case splits its literal in two because the hex escape would otherwise take the A as
// another digit.
TEST(DecodeText, Encodings) {
  const struct {
    const char* name;
    Bytes data;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"encoding byte only", {1}, ""},
      {"latin1", text(0, "Caf\xE9 \xD1u"), "Café Ñu"},
      {"latin1 no-break space is white space", text(0, "\xA0x\xA0"), "x"},
      {"utf16 with FF FE", Bytes{1, 0xFF, 0xFE} + utf16(u"Canción", false), "Canción"},
      {"utf16 with FE FF", Bytes{1, 0xFE, 0xFF} + utf16(u"Canción", true), "Canción"},
      {"utf16 without mark is little-endian", Bytes{1} + utf16(u"Canción", false), "Canción"},
      {"utf16be without mark", Bytes{2} + utf16(u"Canción", true), "Canción"},
      {"FF FE switches utf16be to little-endian", Bytes{2, 0xFF, 0xFE} + utf16(u"Canción", false), "Canción"},
      {"surrogate pair", Bytes{1} + utf16(u"a\U0001F3B5b", false), "a\U0001F3B5b"},
      {"unpaired high surrogate",
       Bytes{1} + utf16(u"\xD83C"
                        u"A",
                        false),
       "\uFFFDA"},
      {"lone low surrogate", Bytes{2} + utf16(u"A\xDFB5", true), "A\uFFFD"},
      {"high surrogate at the end", Bytes{1} + utf16(u"A\xD83C", false), "A\uFFFD"},
      {"two high surrogates then a low", Bytes{1} + utf16(u"\xD83C\xD83C\xDFB5", false), "\uFFFD\U0001F3B5"},
      {"odd last byte ignored", Bytes{1, 0xFF, 0xFE, 'H', 0, 'i'}, "H"},
      {"mark alone", {1, 0xFF, 0xFE}, ""},
      {"single byte of utf16", {1, 'x'}, ""},
      {"utf16 stops at a zero unit", Bytes{1} + utf16(u"A", false) + Bytes{0, 0} + utf16(u"B", false), "A"},
      {"utf8", text(3, "Ñandú"), "Ñandú"},
      {"utf8 stops at zero", text(3, "uno\0dos"sv), "uno"},
      {"encodings above 3 read as utf8", text(9, "\xC3\xA9"), "é"},
      {"unicode white space trimmed", text(3, "\xE3\x80\x80 T\xC3\xADtulo \xE2\x80\xAF"), "Título"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeText(c.data), c.want);
  }
}

TEST(Latin1, CutsAtZeroAndTrims) {
  // The cut at the zero comes before the trimming, so the space in front of the zero goes too. F1
  // becomes the two UTF-8 bytes of ñ.
  EXPECT_EQ(latin1(raw(" Ni\xF1o \0resto"sv)), "Niño");
  EXPECT_EQ(latin1({}), "");
  EXPECT_EQ(trimNul("ab\0cd"sv), "ab");
  EXPECT_EQ(trimNul("abc"), "abc");
}

TEST(SkipString, FindsTheTerminatorOfItsEncoding) {
  const struct {
    const char* name;
    Bytes data;
    uint8_t encoding;
    // No value means that no terminator was found; an empty value means that it was the last thing
    // in the data.
    std::optional<Bytes> rest;
  } cases[] = {
      {"latin1", raw("ab") + Bytes{0, 7, 8}, 0, Bytes{7, 8}},
      {"utf8 terminator at the end", raw("ab") + Bytes{0}, 3, Bytes{}},
      {"no terminator", raw("ab"), 0, std::nullopt},
      {"empty", {}, 1, std::nullopt},
      {"utf16 pair at even offset", {'a', 0, 0, 0, 9}, 1, Bytes{9}},
      {"utf16 ignores a pair at odd offset", {'a', 0, 0, 'b', 0, 9}, 2, std::nullopt},
      {"utf16 odd length without terminator", {'a', 0, 0}, 2, std::nullopt},
      {"utf16 single zero byte is not enough", {0}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is a view into c.data, so it holds only as long as the case does.
    const auto rest = skipString(c.data, c.encoding);
    // Must be an ASSERT: the comparison below dereferences c.rest, which is valid only if both
    // sides have a value.
    ASSERT_EQ(rest.has_value(), c.rest.has_value());
    if (rest) {
      EXPECT_EQ(Bytes(rest->begin(), rest->end()), *c.rest);
    }
  }
}

TEST(ApicData, MalformedFramesGiveNoPicture) {
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // A well-formed frame first, so that the empty results below come from the damage and not from
  // the builder.
  EXPECT_EQ(apicData(apic(0, {0}, eight)), eight);
  // The MIME type ends at index 1 and the picture type is at 2, so the description starts at 1 + 2
  // = 3, and its zero there is followed by the picture.
  EXPECT_EQ(apicData(Bytes{0, 0, 3, 0} + eight), eight) << "empty MIME type";
  EXPECT_TRUE(apicData(Bytes{0, 0, 0}).empty()) << "three bytes";
  EXPECT_TRUE(apicData(Bytes{0} + raw("image/png")).empty()) << "MIME type not ended";
  EXPECT_TRUE(apicData(Bytes{0} + raw("image/png") + Bytes{0}).empty()) << "nothing after the MIME type";
  // The description would start at offset 12, the very end of the data, so skipString gets an
  // empty span and finds no terminator.
  EXPECT_TRUE(apicData(Bytes{0} + raw("image/png") + Bytes{0, 3}).empty()) << "no description";
}

// ---- Garbage never crashes -----------------------------------------------------------------------

Bytes sampleFile() {
  // Mixes UTF-16, Latin-1, a picture and 16 bytes of padding. The ID3v1 texts differ from the
  // ID3v2 ones, so a value from the wrong tag would show. No album is set, so ReadTags goes on to
  // look for ID3v1 even when the first tag was read.
  return tag(3, frame(3, "TPE1", Bytes{1, 0xFF, 0xFE} + utf16(u"Artista", false)) +
                    frame(3, "TIT2", text(0, "Canci\xF3n")) + frame(3, "APIC", apic(0, {0}, kPicture)) +
                    Bytes(16, 0)) +
         audio(150) + id3v1("V1 t\xEDtulo", "V1 artista");
}

TEST_F(TagsFile, EveryTruncationOfATaggedFile) {
  const Bytes full = sampleFile();
  // The size is in header bytes 6 to 9 and leaves out the ten bytes of the header.
  const size_t tagEnd = 10 + syncsafe(std::span<const uint8_t, 4>(full.data() + 6, 4));
  // Runs from the empty file up to and including the complete one.
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    const Tags t = read(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    // The ID3v2 tag counts only when whole; the ID3v1 tag, only in the complete file, adds nothing.
    const bool whole = n >= tagEnd;
    // One byte short of tagEnd, the artist frame is still intact in the file, but the declared
    // size passes the end and the whole tag is skipped.
    EXPECT_EQ(t.artist, whole ? "Artista" : "");
    EXPECT_EQ(t.title, whole ? "Canción" : "");
    EXPECT_EQ(t.picture, whole ? kPicture : Bytes{});
  }
}

TEST_F(TagsFile, RandomAndDamagedFilesDoNotCrash) {
  // A fixed seed makes a failing round come up again on the next run with the same library.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  const Bytes good = sampleFile();
  for (int round = 0; round < 400; ++round) {
    Bytes b;
    if (round % 2 == 0) {
      b = good;  // a few flipped bytes, mostly in the header and frame headers
      const int flips = 1 + round % 5;
      for (int k = 0; k < flips; ++k) {
        // Every fourth round aims at the first 40 bytes: the tag header (0 to 9), the artist
        // frame's header (10 to 19), its 17 bytes of data and the start of the next frame. The
        // other damaged rounds strike anywhere in the file.
        const size_t at = (round % 4 == 0) ? rng() % 40 : rng() % b.size();
        b[at] = static_cast<uint8_t>(byte(rng));
      }
    } else {
      // The mask keeps 0x80 and 0x40, the two tag flags ReadTags acts on: unsynchronisation and
      // the extended header.
      b = raw("ID3") + Bytes{static_cast<uint8_t>(2 + round % 4), 0, static_cast<uint8_t>(byte(rng) & 0xC0)};
      // The first four of these bytes serve as the tag size; with fewer than four, even the
      // ten-byte header is incomplete.
      const size_t len = rng() % 400;
      for (size_t k = 0; k < len; ++k) b.push_back(static_cast<uint8_t>(byte(rng)));
    }
    const Tags t = read(b, round % 3 != 0);
    // A picture is copied out of the file and can only shrink on the way, so a larger one would
    // mean bytes from elsewhere.
    EXPECT_LE(t.picture.size(), b.size());
  }
}

// Frame walking straight on random bodies, with plausible frame names so that
// the decoders are reached too.
TEST(ParseID3v2, RandomBodiesDoNotCrash) {
  std::mt19937 rng(7);
  // Names of both lengths are used with every version. TIT2 in a 2.2 body is read as TIT, and its
  // 2 (0x32) becomes the top size byte, over three million, which ends the walk.
  const char* ids[] = {"TIT2", "TPE1", "TPE2", "APIC", "TT2", "TP1", "PIC", "XXXX", "TXXX", "TXX"};
  for (int round = 0; round < 20000; ++round) {
    // Runs through 2, 3, 4 and 5; version 5 is read with plain sizes, as 2.3 is.
    const int version = 2 + round % 4;
    Bytes body;
    // One round in eight, on average, stops at once and leaves an empty body, which the parser
    // must also take.
    while (body.size() < 300 && rng() % 8 != 0) {
      const std::string_view id = ids[rng() % std::size(ids)];
      body.insert(body.end(), id.begin(), id.end());
      const size_t sizeBytes = version == 2 ? 3 : 6;  // size, plus the flags after 2.2
      // The size is not worked out from the payload, so a frame may claim more or less than
      // follows it. Three bytes in four are kept below 24, to make small sizes more likely.
      for (size_t k = 0; k < sizeBytes; ++k)
        body.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 24));
      const size_t payload = rng() % 24;
      // At least a third of the bytes are zero on average, so that string terminators turn up and
      // the code behind them runs.
      for (size_t k = 0; k < payload; ++k) body.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
    }
    // Calling the parser directly skips the size checks in ReadTags, so every body reaches the
    // frame walk.
    const Tags t = parseID3v2(body, version, true);
    EXPECT_LE(t.picture.size(), body.size());
  }
}

}  // namespace
}  // namespace zc
