// Code-page conversion and the table of language drivers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "engine/text/codepage.h"
#include "engine/text/sort_order.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

// Page 0 counts as a page of its own here, HP Roman-8. The multi-byte pages are left out because a
// lone byte need not be a character there.
const int kSingleBytePages[] = {0,   437, 737, 775, 850,  852,  855,  857,  860,  861,
                                862, 863, 864, 865, 866,  869,  874,  1250, 1251, 1252,
                                1253, 1254, 1255, 1256, 1257, 1258};

// Building by length keeps byte 0 as a string of one character; a C string would come out empty.
std::string Byte(int b) { return std::string(1, char(b)); }

// Declared code pages can be wrong, so every byte of every single-byte page
// must come back unchanged, undefined positions included.
TEST(CodepageSingleByte, EveryByteRoundTrips) {
  for (int number : kSingleBytePages) {
    SCOPED_TRACE(number);
    const auto cp = Codepage::Get(number);
    ASSERT_TRUE(cp->SingleByte());
    EXPECT_EQ(cp->Number(), number);
    std::string all;
    // Two bytes that shared a character could not both be restored by FromUtf8, so each character
    // may turn up once per page.
    std::set<std::string> seen;
    for (int b = 0; b < 256; ++b) {
      const std::string u = cp->ToUtf8(Byte(b));
      EXPECT_FALSE(u.empty()) << "byte " << b;
      EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares its character";
      EXPECT_TRUE(cp->CanEncode(u)) << "byte " << b;
      EXPECT_EQ(cp->FromUtf8(u), Byte(b)) << "byte " << b;
      all += char(b);
    }
    // The 256 bytes in one string show that neighbouring characters do not disturb each other,
    // which the single conversions above cannot tell.
    EXPECT_EQ(cp->FromUtf8(cp->ToUtf8(all)), all);
  }
}

TEST(CodepageSingleByte, KnownCharacters) {
  struct Case {
    int page;
    int byte;
    const char* utf8;
  };
  // A round trip would also pass with two characters swapped in a page, so fixed pairs are needed.
  // An undefined byte from 0xA0 up maps to U+F700 plus its value: 0xAA gives U+F7AA, in UTF-8 EF
  // 9E AA.
  const Case cases[] = {
      {850, 0x81, "ü"},         {850, 0x84, "ä"},       {850, 0xE1, "ß"},
      {850, 0x9E, "×"},         {850, 0xD5, "ı"},       {437, 0x81, "ü"},
      {437, 0xE1, "ß"},         {1252, 0xFC, "ü"},      {1252, 0x80, "€"},
      {1252, 0xDF, "ß"},        {866, 0x80, "А"},       {866, 0xF0, "Ё"},
      {1251, 0xC0, "А"},        {857, 0xA7, "ğ"},       {852, 0xA5, "ą"},
      {737, 0x80, "Α"},         {1255, 0xE0, "א"},      {1250, 0x8A, "Š"},
      // HP Roman-8 (code page word 0 with the BLROM800 driver)
      {0, 0xEB, "Š"},           {0, 0xF8, "½"},         {0, 0xBE, "ƒ"},
      {0, 0xF4, "¶"},
      // undefined positions: C1 controls for 0x80-0x9F, private use elsewhere
      {1252, 0x81, "\xC2\x81"}, {1252, 0x8D, "\xC2\x8D"}, {1252, 0x9D, "\xC2\x9D"},
      {1253, 0xAA, "\xEF\x9E\xAA"},  // U+F7AA
      {874, 0xDB, "\xEF\x9F\x9B"},   // U+F7DB
      {0, 0xFF, "\xEF\x9F\xBF"},     // U+F7FF
      // ASCII stays ASCII
      {1252, 'A', "A"},         {850, '~', "~"},        {437, 0x00, ""},  // NUL, see below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " byte " + std::to_string(c.byte));
    const auto cp = Codepage::Get(c.page);
    // The expected text is a C string and ends at its first NUL, so the case of byte 0 has to be
    // built by length.
    const std::string expected = c.byte == 0 ? std::string(1, '\0') : std::string(c.utf8);
    EXPECT_EQ(cp->ToUtf8(Byte(c.byte)), expected);
    EXPECT_EQ(cp->FromUtf8(expected), Byte(c.byte));
  }
}

// Some literals are split because a hex escape takes in every hex digit that follows: "\xE1e"
// would be read as one number instead of ß and e.
TEST(CodepageSingleByte, MixedText) {
  const auto cp850 = Codepage::Get(850);
  EXPECT_EQ(cp850->ToUtf8("M\x81ller, Stra\xE1" "e"), "Müller, Straße");
  EXPECT_EQ(cp850->FromUtf8("Müller, Straße"), "M\x81ller, Stra\xE1" "e");
  const auto cp1252 = Codepage::Get(1252);
  EXPECT_EQ(cp1252->FromUtf8("Grüße €5"), "Gr\xFC\xDF" "e \x80" "5");
  EXPECT_EQ(cp1252->ToUtf8(""), "");
  EXPECT_EQ(cp1252->FromUtf8(""), "");
}

// The JDBC driver's test table: bytes EB F8 BE F4 in an Alpha field.
TEST(CodepageSingleByte, Roman8Table) {
  const auto path = test::FixturesRoot() / "paradoxdriver/db/ROMAN8.db";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing";
  const std::string data = test::ReadFile(path);
  // The record read below ends at 0x806 + 4 = 0x80A. The check comes first because the header
  // bytes are indexed directly.
  ASSERT_GT(data.size(), 0x80Au);
  EXPECT_EQ(uint8_t(data[0x6A]) | (uint8_t(data[0x6B]) << 8), 0);  // code page word
  const std::string field = data.substr(0x806, 4);                  // first record
  EXPECT_EQ(Codepage::Get(0)->ToUtf8(field), "Š½ƒ¶");
}

// ---------------------------------------------------------------------------
// Refusals

void ExpectRefused(int page, const std::string& utf8, const std::string& detail) {
  // CanEncode and FromUtf8 have to agree: what the first denies, the second must refuse with an
  // exception and not replace by some other character.
  SCOPED_TRACE(std::to_string(page) + " '" + utf8 + "'");
  const auto cp = Codepage::Get(page);
  EXPECT_FALSE(cp->CanEncode(utf8));
  try {
    cp->FromUtf8(utf8);
    // Reached only if FromUtf8 returned. An exception of another type passes the handler and fails
    // the test too.
    ADD_FAILURE() << "encoded";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kCharNotInCodepage);
    EXPECT_NE(std::string(e.what()).find(detail), std::string::npos) << e.what();
  }
}

TEST(CodepageRefusal, CharacterMissingFromPage) {
  struct Case {
    int page;
    const char* utf8;
    const char* detail;
  };
  // In a longer text the message names the first character that does not fit, as with the Ж of
  // Жук. U+F7C0 is refused because 1252 defines byte 0xC0; accepting it would give that byte two
  // characters.
  const Case cases[] = {
      {1252, "Ж", "Zeichen 'Ж' (U+0416) ist im Zeichensatz 1252 nicht darstellbar"},
      {1252, "Name: Жук", "(U+0416)"},
      {1252, "ع", "(U+0639)"},
      {850, "€", "Zeichen '€' (U+20AC) ist im Zeichensatz 850 nicht darstellbar"},
      {437, "Ő", "(U+0150)"},
      {866, "ü", "(U+00FC)"},
      {0, "€", "im Zeichensatz HP Roman-8"},
      {1252, "😀", "(U+1F600)"},
      {1252, "\xEF\x9F\x80", "(U+F7C0)"},  // stand-in of a byte 1252 defines
      {936, "😀", "Zeichen '😀' (U+1F600) ist im Zeichensatz 936 nicht darstellbar"},
      {936, "abc\xE2\x80\x83", "(U+2003)"},
  };
  for (const Case& c : cases) ExpectRefused(c.page, c.utf8, c.detail);
}

TEST(CodepageRefusal, InvalidUtf8) {
  const char* inputs[] = {
      "\xC3",              // truncated
      "a\xC3(",            // bad continuation
      "\xE0\x80\x80",      // overlong
      "\xC0\xAF",          // overlong slash
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xFF",
      "\x80",
  };
  for (int page : {1252, 850, 936}) {
    // Malformed input has the same error code as a character missing from the page. Only the
    // mention of UTF-8 in the message tells the two apart.
    for (const char* s : inputs) ExpectRefused(page, s, "UTF-8");
  }
}

TEST(CodepageRefusal, UnknownNumber) {
  // 65001 is the Windows number for UTF-8 and is no valid page here either.
  for (int number : {1, 12345, -1, 65001}) {
    try {
      Codepage::Get(number);
      ADD_FAILURE() << number;
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kNotSupported);
    }
  }
}

// ---------------------------------------------------------------------------
// Multi-byte pages

TEST(CodepageMultiByte, KnownTexts) {
  struct Case {
    int page;
    const char* utf8;
    const char* bytes;
  };
  // The same two characters under 936 and 950 have different bytes, so a page that fell back to
  // another one would be noticed.
  const Case cases[] = {
      {936, "中文", "\xD6\xD0\xCE\xC4"},
      {936, "Tabelle 表", "Tabelle \xB1\xED"},
      {936, "ü", "\xA8\xB9"},
      {932, "日本", "\x93\xFA\x96\x7B"},
      {949, "한국", "\xC7\xD1\xB1\xB9"},
      {950, "中文", "\xA4\xA4\xA4\xE5"},
      {936, "plain ascii", "plain ascii"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const auto cp = Codepage::Get(c.page);
    EXPECT_FALSE(cp->SingleByte());
    EXPECT_EQ(cp->FromUtf8(c.utf8), c.bytes);
    EXPECT_EQ(cp->ToUtf8(c.bytes), c.utf8);
    EXPECT_TRUE(cp->CanEncode(c.utf8));
  }
  // An embedded NUL passes both ways.
  const auto gbk = Codepage::Get(936);
  // The lengths are given because the literals contain a NUL: a, NUL and two bytes make 4, and in
  // UTF-8 the last character takes three bytes, which makes 5.
  const std::string withNul("a\0\xD6\xD0", 4);
  EXPECT_EQ(gbk->ToUtf8(withNul), std::string("a\0中", 5));
  EXPECT_EQ(gbk->FromUtf8(std::string("a\0中", 5)), withNul);
}

// Decoding is lenient where encoding is strict: a bad byte becomes U+FFFD and nothing is thrown.
// Each bad byte is replaced singly, and reading resumes with the next one, so the valid pair after
// two 0xFF survives.
TEST(CodepageMultiByte, InvalidSequencesBecomeReplacementCharacters) {
  const auto gbk = Codepage::Get(936);
  EXPECT_EQ(gbk->ToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(gbk->ToUtf8("ab\xD6"), "ab\xEF\xBF\xBD");  // lead byte at the end
  EXPECT_EQ(gbk->ToUtf8("\xFF\xFF\xD6\xD0"), "\xEF\xBF\xBD\xEF\xBF\xBD中");
}

TEST(CodepageMultiByte, LongTextGrowsTheBuffer) {
  const auto gbk = Codepage::Get(936);
  std::string bytes, utf8;
  // The input grows to 15000 bytes and its UTF-8 form to 20000, so the result is longer than the
  // input in one direction and shorter in the other.
  for (int i = 0; i < 5000; ++i) {
    bytes += "\xD6\xD0x";
    utf8 += "中x";
  }
  EXPECT_EQ(gbk->ToUtf8(bytes), utf8);
  EXPECT_EQ(gbk->FromUtf8(utf8), bytes);
}

// ---------------------------------------------------------------------------
// Sharing

TEST(CodepageCache, InstancesAreSharedAndThreadSafe) {
  EXPECT_EQ(Codepage::Get(1252).get(), Codepage::Get(1252).get());
  EXPECT_NE(Codepage::Get(1252).get(), Codepage::Get(850).get());
  std::vector<std::thread> threads;
  // Each thread counts in an element of its own, so no lock is needed. The vector keeps its size,
  // and its elements do not move while the threads run.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      const int pages[] = {437, 866, 936, 1251, 949, 1250, 0, 936};
      for (int i = 0; i < 200; ++i) {
        // The threads start at different pages: thread 3 begins with 1251 and comes to 437 at i =
        // 5. Different pages are thus requested at the same time, some perhaps for the first time.
        const auto cp = Codepage::Get(pages[(t + i) % 8]);
        // The other pages get plain ASCII, which they can all encode.
        const std::string s = cp->Number() == 936 ? "中文" : "abc";
        if (cp->ToUtf8(cp->FromUtf8(s)) != s) ++failures[t];
      }
    });
  }
  // The counters may be read only after every thread has ended.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// ---------------------------------------------------------------------------
// Language drivers

TEST(CodepageLanguageDriver, KnownDrivers) {
  struct Case {
    uint8_t code;
    const char* name;
    int codepage;
    Collation collation;
  };
  // The last three codes are written in decimal: 24 is 0x18, 221 is 0xDD and 220 is 0xDC.
  const Case cases[] = {
      {0x00, "ascii", 0, Collation::Bytes},
      {0x4C, "DBWINUS0", 1252, Collation::Bytes},
      {0x37, "BLLT1US0", 1252, Collation::International},  // Borland Latin-1 folds the case of a-z
      {0x14, "BLROM800", 0, Collation::Bytes},
      {0xB7, "intl", 437, Collation::International},
      {0x54, "intl850", 850, Collation::International},
      {0x62, "ANSIINTL", 1252, Collation::International},
      {0x11, "ANSII850", 1252, Collation::International},
      {0x40, "DBWINWE0", 1252, Collation::International},
      {0xC6, "turk", 857, Collation::International},
      {0xC0, "cyrr", 866, Collation::International},
      {0x03, "china", 936, Collation::Bytes},
      {0x82, "nordan", 865, Collation::International},
      {0xE6, "nordan40", 865, Collation::International},
      {0xF0, "swedfin", 437, Collation::International},
      {24, "BLLT1DE0", 1252, Collation::International},
      {221, "DB437DE0", 437, Collation::International},
      {220, "DB850DE0", 850, Collation::International},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto byName = DriverByName(c.name);
    ASSERT_TRUE(byName.has_value());
    EXPECT_EQ(byName->code, c.code);
    EXPECT_EQ(byName->name, c.name);
    EXPECT_EQ(byName->codepage, c.codepage);
    EXPECT_EQ(byName->collation, c.collation);
    const auto byCode = DriverByCode(c.code);
    ASSERT_TRUE(byCode.has_value());
    EXPECT_EQ(byCode->name, c.name);
    // The two drivers with page 0 are passed over; the page of each other driver must be one that
    // Codepage supports.
    if (c.codepage) {
      EXPECT_NO_THROW(Codepage::Get(c.codepage));
    }
  }
  EXPECT_FALSE(DriverByName("ASCII").has_value());  // names are case-sensitive
  EXPECT_FALSE(DriverByName("").has_value());
  EXPECT_FALSE(DriverByName("ascii ").has_value());
  EXPECT_FALSE(DriverByCode(0x5D).has_value());
}

TEST(CodepageLanguageDriver, Level3Codepage) {
  struct Case {
    uint8_t sortCode;
    int expected;
  };
  // The driver's own page wins for cyrr, intl, intl850 and turk. ANSIINTL (0x62) and DBWINUS0
  // (0x4C) belong to 1252, yet the caller's default of 850 is returned, as it is for ascii and for
  // 0xFF.
  const Case cases[] = {{0xC0, 866}, {0xB7, 437}, {0x54, 850}, {0xC6, 857},
                        {0x00, 850}, {0x62, 850}, {0x4C, 850}, {0xFF, 850}};
  for (const Case& c : cases) EXPECT_EQ(Level3Codepage(c.sortCode, 850), c.expected) << int(c.sortCode);
  EXPECT_EQ(Level3Codepage(0x00, 437), 437);
}

}  // namespace
}  // namespace kwt
