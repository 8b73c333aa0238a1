// The write path of the engine for BLOBs: placement in the record or the
// .MB by type and size, reading back before and after a sync, existing .MB
// blocks left unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "engine/text/collation.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

const std::vector<Def> kBlobDefs = {{"Nr", ftInteger},         {"Memo", ftMemo, 20},      {"Bin", ftBlob, 10},
                                    {"Fmt", ftFmtMemo, 10},    {"Ole", ftParadoxOle, 10}, {"Bild", ftGraphic, 10}};

BlobRef RefOf(TTable& t, int recNo, const std::string& field) {
  Table& h = *t.Handle();
  const uint8_t* r = h.Record(h.Locate(uint32_t(recNo - 1)));
  return DecodeBlobRef(h.Fields()[size_t(t.FieldByName(field).Index())], r);
}

TEST(Blobs, PlacementByTypeAndSize) {
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, kBlobDefs);
  const std::string shortMemo = "kurz";                  // fits the 20-byte leader
  const std::string midMemo(100, 'm');                   // sub-allocated block
  const std::string longMemo(3000, 'l');                 // a block of its own
  const std::string picture = std::string("\x01\x00\x00\x01\x02\x00\x00\x00", 8) + "BM";  // 10 bytes
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (const std::string* m : {&shortMemo, &midMemo, &longMemo}) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(int64_t(m->size()));
      t.FieldByName("Memo").SetAsString(*m);
      t.Post();
      // Readable at once, before anything reached the disk.
      EXPECT_EQ(t.FieldByName("Memo").AsString(), *m);
    }
    t.Append();
    t.FieldByName("Nr").SetAsInteger(0);
    t.FieldByName("Bild").SetBlob(picture);
    t.FieldByName("Fmt").SetBlob(std::string(44, '\0') + "Text");
    t.Post();
    EXPECT_EQ(t.FieldByName("Bild").AsBlob(), picture);

    EXPECT_EQ(RefOf(t, 1, "Memo").offsetAndIndex, 0u);  // in the leader
    EXPECT_EQ(RefOf(t, 1, "Memo").length, 4u);
    const BlobRef mid = RefOf(t, 2, "Memo");
    EXPECT_NE(mid.offsetAndIndex & 0xFF, 0xFFu);  // a slot of a sub-allocated block
    EXPECT_EQ(mid.leader.substr(0, 20), std::string(20, 'm'));
    EXPECT_EQ(RefOf(t, 3, "Memo").offsetAndIndex & 0xFF, 0xFFu);  // single block
    // Graphics go to the .MB even when they would fit the leader; the leader
    // holds the picture without its 8-byte prefix.
    const BlobRef pic = RefOf(t, 4, "Bild");
    EXPECT_NE(pic.offsetAndIndex, 0u);
    EXPECT_EQ(pic.leader.substr(0, 2), "BM");
    EXPECT_NE(RefOf(t, 4, "Fmt").offsetAndIndex, 0u);
  }
  EXPECT_EQ(Column(db, "Memo"), (std::vector<std::string>{shortMemo, midMemo, longMemo, ""}));
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.First();
  for (int i = 0; i < 3; ++i) t.Next();
  EXPECT_EQ(t.FieldByName("Bild").AsBlob(), picture);
  EXPECT_EQ(t.FieldByName("Fmt").AsBlob(), std::string(44, '\0') + "Text");
  EXPECT_EQ(fs::file_size(dir / "BLOBS.MB") % 4096, 0u);
}

TEST(Blobs, ReadBackBeforeAndAfterTheyReachTheDisk) {
  // Several MiB of BLOBs of mixed sizes: each reads back right after its
  // record is posted (before the .MB has necessarily been written) and
  // again after reopening.
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, kBlobDefs);
  std::vector<std::string> memos;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 0; i < 120; ++i) {
      std::string m(size_t(1 + (i * 37813) % 90000), char('a' + i % 26));
      m[0] = char('A' + i % 26);
      t.Append();
      t.FieldByName("Memo").SetAsString(m);
      t.Post();
      EXPECT_EQ(t.FieldByName("Memo").AsString(), m) << i;
      memos.push_back(m);
    }
    int i = 0;
    for (t.First(); !t.Eof(); t.Next(), ++i) EXPECT_EQ(t.FieldByName("Memo").AsString(), memos[size_t(i)]) << i;
    t.Close();
  }
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  int i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) EXPECT_EQ(t.FieldByName("Memo").AsString(), memos[size_t(i)]) << i;
  EXPECT_EQ(i, 120);
}

TEST(Blobs, SmallOnesReadInAnyOrderAndFromAFileCutShort) {
  // Small BLOBs share 4096-byte units; reading forward takes the units after
  // the one asked for along. Forward, backward and scattered reads give the
  // same contents, and a .MB cut short under an open table gives an engine
  // error for what is gone, never a crash.
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Memo", ftMemo, 10}});
  std::vector<std::string> memos;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 0; i < 1500; ++i) {
      // Mostly small (sub-allocated), every 50th one a block of its own.
      std::string m = "Notiz " + std::to_string(i) + std::string(size_t(i % 7 * 30), char('a' + i % 26));
      if (i % 50 == 0) m += std::string(5000, 'g');
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Memo").SetAsString(m);
      t.Post();
      memos.push_back(m);
    }
  }
  ASSERT_GT(fs::file_size(dir / "BLOBS.MB"), 40u * 4096);  // more units than one read takes
  Table t(db.string(), OpenMode::Shared);
  auto at = [&](int i) {
    const uint8_t* r = t.Record(t.Locate(uint32_t(i)));
    const Bytes rec(r, r + t.Header().recordSize);
    return t.ReadBlob(1, rec.data());
  };
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(at(k), memos[size_t(k)]) << k;
  for (int k = 1499; k >= 0; k -= 7) ASSERT_EQ(at(k), memos[size_t(k)]) << k;
  std::mt19937 rng(5);
  for (int n = 0; n < 200; ++n) {
    const int k = int(rng() % 1500);
    ASSERT_EQ(at(k), memos[size_t(k)]) << k;
  }
  // Cut the .MB to its first half: early contents still read, later ones
  // fail with the engine's error.
  const uintmax_t half = fs::file_size(dir / "BLOBS.MB") / 2 / 4096 * 4096;
  fs::resize_file(dir / "BLOBS.MB", half);
  EXPECT_EQ(at(1), memos[1]);
  int failed = 0;
  for (int k = 0; k < 1500; k += 3) {
    const int code = CodeOf([&] { EXPECT_EQ(at(k), memos[size_t(k)]) << k; });
    if (code != -1) ++failed;
  }
  EXPECT_GT(failed, 0);
}

TEST(Blobs, ExistingBlocksOfTheMbAreNeverChanged) {
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, kBlobDefs);
  auto session = [&](int from, int to) {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = from; i <= to; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Memo").SetAsString(std::string(size_t(i * 37 % 2500 + 21), char('a' + i % 26)));
      t.Post();
    }
    // Replacing a memo writes it anew; the old contents stay where they are.
    t.First();
    t.Edit();
    t.FieldByName("Memo").SetAsString(std::string(500, '#'));
    t.Post();
  };
  session(1, 30);
  const std::string first = ReadFile(dir / "BLOBS.MB");
  ASSERT_EQ(first.size() % 4096, 0u);
  session(31, 60);
  const std::string second = ReadFile(dir / "BLOBS.MB");
  ASSERT_EQ(second.size() % 4096, 0u);
  ASSERT_GT(second.size(), first.size());
  // Only the header's modification counter (offset 3) moves.
  EXPECT_EQ(second.substr(0, 3), first.substr(0, 3));
  EXPECT_EQ(second.substr(5, first.size() - 5), first.substr(5));
  std::vector<std::string> memos = Column(db, "Memo");
  ASSERT_EQ(memos.size(), 60u);
  EXPECT_EQ(memos[0], std::string(500, '#'));
  for (int i = 2; i <= 60; ++i)
    EXPECT_EQ(memos[size_t(i - 1)], std::string(size_t(i * 37 % 2500 + 21), char('a' + i % 26))) << i;
}

TEST(Blobs, AppendingToARealTableKeepsItsBlobs) {
  TempDir dir;
  const fs::path db = CopyTable("rparadox/mushrooms.db", dir.path());
  const std::vector<std::string> before = Column(db, "Notes");
  std::vector<std::string> pictures;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) pictures.push_back(t.FieldByName("Picture").AsBlob());
    t.Append();
    t.FieldByName("Notes").SetAsString("Ein neuer Pilz, der länger beschrieben wird als der Vorspann fasst.");
    t.FieldByName("Picture").SetBlob(pictures.front());
    t.Post();
  }
  std::vector<std::string> after = Column(db, "Notes");
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), before);
  EXPECT_EQ(after.back(), "Ein neuer Pilz, der länger beschrieben wird als der Vorspann fasst.");
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  size_t i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i)
    EXPECT_EQ(t.FieldByName("Picture").AsBlob(), i < pictures.size() ? pictures[i] : pictures.front());
  EXPECT_EQ(fs::file_size(dir / "mushrooms.mb") % 4096, 0u);
  ExpectConsistent(db);
}

}  // namespace
}  // namespace kwt::test
