// Tables pxlib writes, read and appended to by our engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/text/codepage.h"
#include "tests/interop/engine_canonical.h"
#include "tests/interop/engine_interop.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// --- tables pxlib writes, read by our engine ---------------------------------------

std::vector<PeerField> PxlibFields() {
  // The order matters: PxlibRow fills its values by position, and both tests address the
  // auto-increment field as index 9. Only the text and byte fields give a width; the other types
  // pass 0.
  return {{"Name", 'A', 20},  {"Tag", 'D', 0},   {"Kurz", 'S', 0},  {"Lang", 'I', 0},
          {"Betrag", '$', 0}, {"Zahl", 'N', 0},  {"Ja", 'L', 0},    {"Zeit", 'T', 0},
          {"Stempel", '@', 0}, {"Z\xe4hler", '+', 0}, {"Roh", 'Y', 5}};
}

// Row i is a pure function of i, so a test can build the expected rows without reading a file.
// Values are text in the field order of PxlibFields.
std::vector<std::string> PxlibRow(int i) {
  // Rows 5, 16, 27 and so on are null in every field, the auto-increment field included.
  if (i % 11 == 5) return std::vector<std::string>(11, kPeerNull);
  // The literal is split after \xdf because a hex escape would otherwise take the following e as
  // another digit. The bytes are code page 1252, not UTF-8.
  const std::string alpha = i % 4 == 0 ? "Stra\xdf" "e " + std::to_string(i)
                                       : "Gr\xfc\xdf" "e " + std::to_string(-i);
  // Ten hex digits for the five bytes of Roh, plus the terminator. The unsigned product wraps,
  // which is well defined and spreads the bits.
  char hex[11];
  std::snprintf(hex, sizeof hex, "%02x%08x", unsigned(i % 3), unsigned(i + 1) * 2654435761u);
  // The ranges hold for the 500 rows used here: Kurz runs from -20000 to 6447, and Lang from
  // -2000000000 to 1991995509, whose product needs 64 bits before the subtraction. Every 13th date
  // is zero or negative, such as -13 for row 13.
  return {alpha,
          std::to_string(i % 13 == 0 ? -i : 730000 + i * 3),
          std::to_string(i * 53 - 20000),
          std::to_string(int64_t(i) * 7'999'991 - 2'000'000'000),
          FormatDouble((i * 101 - 3000) / 100.0),
          FormatDouble(i % 2 ? -i / 3.0 : i * 1e10),
          i % 3 ? "true" : "false",
          std::to_string(int64_t(i) * 1'000'003 % 86'400'000),
          FormatDouble((730000.0 + i) * 86'400'000.0 + i * 17),
          std::to_string(i + 1),
          hex};
}

TEST(EngineInterop, ReadsTablesPxlibWrites) {
  TempDir dir;
  const fs::path db = dir / "PXLIB.DB";
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 500; ++i) rows.push_back(PxlibRow(i));
  PxlibWrite(db, PxlibFields(), rows);

  EngineReading ours;
  try {
    ours = EngineRead(db);
  } catch (const std::exception& e) {
    FAIL() << "our engine cannot read pxlib's table: " << e.what();
  }
  PeerTable want;
  // Only the field descriptions come from pxlib's own reading; the records are the rows handed to
  // the writer, so an error shared by both readers would still show.
  want.fields = PxlibRead(db).fields;
  want.records = rows;
  ExpectSameTable(ours.canonical, want, "pxlib-written table", "our engine", "written by pxlib");
  ExpectSameHeader(ours.header, PxlibReadHeader(db), "pxlib-written table");
  Table t(db.string(), OpenMode::Shared);
  EXPECT_GT(t.BlockCount(), 2) << "pxlib's table should span several blocks";
  EXPECT_EQ(t.KeyFieldCount(), 0);
  t.Close();

  // The dataset layer converts from the code page pxlib declares (1252).
  TTable tt;
  tt.SetTableName(db.string());
  ASSERT_NO_THROW(tt.Open());
  // Row 0 takes the first spelling and row 1 the second. The expected texts are UTF-8 here, while
  // the file holds 1252 bytes.
  EXPECT_EQ(tt.FieldByName("Name").AsString(), "Straße 0");
  EXPECT_EQ(tt.Fields(9).FieldName(), "Zähler");
  tt.Next();
  EXPECT_EQ(tt.FieldByName("name").AsString(), "Grüße -1");
  tt.Close();
}

// A table pxlib wrote takes records from our engine, and pxlib reads the old
// and the new ones.
TEST(EngineInterop, AppendsToTablesPxlibWrites) {
  TempDir dir;
  const fs::path db = dir / "MISCH.DB";
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 120; ++i) rows.push_back(PxlibRow(i));
  PxlibWrite(db, PxlibFields(), rows);

  {
    Table t(db.string(), OpenMode::Shared);
    std::vector<uint8_t> rec(t.Header().recordSize);
    for (int i = 120; i < 260; ++i) {
      // The buffer is reused, and null fields are skipped below, so they must start as zeros or
      // they would keep the previous record's bytes.
      std::fill(rec.begin(), rec.end(), 0);
      auto row = PxlibRow(i);
      // This matters for the all-null rows: row 126 still expects the number 127. Elsewhere it
      // repeats the value already there.
      row[9] = std::to_string(i + 1);
      const auto& fields = t.Fields();
      for (size_t f = 0; f < fields.size(); ++f) {
        const std::string& s = row[f];
        if (s == kPeerNull) continue;
        Value v;
        switch (fields[f].type) {
          case PxType::Alpha: v = Value::Text(s); break;
          case PxType::Date: v = Value::Date(std::stoll(s)); break;
          case PxType::Time: v = Value::Time(std::stoll(s)); break;
          case PxType::Short:
          case PxType::Long:
          case PxType::AutoInc: v = Value::Int(std::stoll(s)); break;
          case PxType::Number:
          case PxType::Currency: v = Value::Float(std::stod(s)); break;
          case PxType::Timestamp: v = Value::Timestamp(std::stod(s)); break;
          case PxType::Logical: v = Value::Bool(s == "true"); break;
          case PxType::Bytes: {
            std::string b;
            // Two hex digits make one byte, so "01" becomes the byte 1.
            for (size_t k = 0; k + 1 < s.size(); k += 2) b += char(std::stoi(s.substr(k, 2), nullptr, 16));
            v = Value::RawBytes(b);
            break;
          }
          default: FAIL() << "unexpected field type";
        }
        EncodeField(fields[f], v, rec.data());
      }
      try {
        t.Insert(rec.data());
      } catch (const std::exception& e) {
        FAIL() << "record " << i << ": " << e.what();
      }
      rows.push_back(row);
    }
    t.Close();
  }
  PeerTable peer;
  try {
    peer = PxlibRead(db);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  // The field list is pxlib's own, so this comparison tests the records alone: the 120 old rows
  // followed by the 140 appended ones.
  PeerTable want{peer.fields, rows};
  ExpectSameTable(want, peer, "pxlib reading after our appends", "written");
}

}  // namespace
}  // namespace kwt::test
