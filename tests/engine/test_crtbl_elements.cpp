// The elements of a restructure descriptor's arrays: each encodes to its
// size with every byte set (reserved bytes zero, whatever the buffer held),
// decodes to what was encoded, and refuses what does not fit. The structure
// of real tables goes through a whole descriptor and back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/errors.h"
#include "engine/io/addr32.h"
#include "engine/paradox/crtbl_elements.h"
#include "engine/paradox/crtbldesc.h"
#include "tests/engine/table_check.h"
#include "tests/support/fixtures.h"
#include "tutil/structure.h"

namespace kwt::test {
namespace {

// Encodes into a buffer full of 0xEE: the bytes outside the named fields
// must come out zero.
template <class T, class Enc>
std::vector<uint8_t> Encoded(const T& v, int size, Enc enc) {
  // enc gets nothing but a pointer, so size has to be the full element size from crtel; a smaller
  // one would let the encoder write past the end of the vector.
  std::vector<uint8_t> b(size_t(size), 0xEE);
  enc(v, b.data());
  return b;
}

TEST(CrtElements, EachRoundTripsAndSetsEveryByte) {
  // The name ends in a lone 0xE4, which is not valid UTF-8 there. It compares equal to f.name only
  // if the encoder and the decoder pass the name's bytes through unconverted.
  CrtField f{7, "Größe\xE4", 0x01, 40, 12, 40, true};
  auto fb = Encoded(f, crtel::kFieldSize, EncodeCrtField);
  const CrtField f2 = DecodeCrtField(fb.data());
  EXPECT_EQ(f2.number, 7);
  EXPECT_EQ(f2.name, f.name);
  EXPECT_EQ(f2.type, 0x01);
  EXPECT_EQ(f2.sizeByte, 40);
  EXPECT_EQ(f2.offset, 12);
  EXPECT_EQ(f2.width, 40);
  EXPECT_TRUE(f2.required);
  // Everything behind the required flag is reserved. Encoded had filled it with 0xEE, so a zero
  // here was written by the encoder and is not left over.
  for (int i = crtel::kFieldRequired + 1; i < crtel::kFieldSize; ++i) EXPECT_EQ(fb[size_t(i)], 0) << i;

  // The fields stand as 2, 1 on purpose: their order is part of the index and must not come back
  // sorted. The descending flags run parallel to them, so field 1 is the descending one.
  CrtIndex x{"OrtName", "XG0", false, true, true, true, {2, 1}, {false, true}};
  auto xb = Encoded(x, crtel::kIndexSize, EncodeCrtIndex);
  const CrtIndex x2 = DecodeCrtIndex(xb.data());
  EXPECT_EQ(x2.name, "OrtName");
  EXPECT_EQ(x2.file, "XG0");
  EXPECT_FALSE(x2.primary);
  EXPECT_TRUE(x2.unique && x2.maintained && x2.caseInsensitive);
  EXPECT_EQ(x2.fields, (std::vector<uint16_t>{2, 1}));
  EXPECT_EQ(x2.descending, (std::vector<bool>{false, true}));
  // The 16 bytes from kIndexDescending on belong to the flags even though this index has two
  // fields; the reserved rest starts behind them. ASSERT stops at the first stray byte instead of
  // reporting the whole tail.
  for (int i = crtel::kIndexDescending + 16; i < crtel::kIndexSize; ++i) ASSERT_EQ(xb[size_t(i)], 0) << i;

  CrtValCheck v;
  v.field = 3;
  v.required = true;
  v.hasMinimum = true;
  v.minimum = Bytes{0x80, 0, 0, 1};
  v.picture = "###-##";
  v.lookupType = 1;
  v.lookupTable = "ORTE.DB";
  auto vb = Encoded(v, crtel::kValCheckSize, EncodeCrtValCheck);
  const CrtValCheck v2 = DecodeCrtValCheck(vb.data());
  EXPECT_EQ(v2.field, 3);
  EXPECT_TRUE(v2.required && v2.hasMinimum && !v2.hasMaximum && !v2.hasDefault);
  // The decoder does not know how long the value was: four bytes went in, the full kValValueLen
  // come back. Only the first four are therefore compared with v.minimum, while a value whose has
  // flag is unset decodes as empty.
  ASSERT_EQ(v2.minimum.size(), size_t(crtel::kValValueLen));
  EXPECT_EQ(Bytes(v2.minimum.begin(), v2.minimum.begin() + 4), v.minimum);
  EXPECT_TRUE(v2.maximum.empty());
  EXPECT_EQ(v2.picture, "###-##");
  EXPECT_EQ(v2.lookupTable, "ORTE.DB");
  for (int i = crtel::kValLookupTable + crtel::kValLookupTableLen; i < crtel::kValCheckSize; ++i)
    EXPECT_EQ(vb[size_t(i)], 0) << i;

  CrtRefInt r{1, "KundeAuftrag", 1, "AUFTRAG.DB", 1, 0, {0, 1}, {2, 3}};
  auto rb = Encoded(r, crtel::kRefIntSize, EncodeCrtRefInt);
  const CrtRefInt r2 = DecodeCrtRefInt(rb.data());
  EXPECT_EQ(r2.name, "KundeAuftrag");
  EXPECT_EQ(r2.otherTable, "AUFTRAG.DB");
  EXPECT_EQ(r2.thisFields, r.thisFields);
  EXPECT_EQ(r2.otherFields, r.otherFields);
  EXPECT_EQ(r2.modifyOp, 1);

  CrtSecurity sec{2, 0xFF, "geheim", {1, 2, 3}};
  auto sb = Encoded(sec, crtel::kSecuritySize, EncodeCrtSecurity);
  const CrtSecurity s2 = DecodeCrtSecurity(sb.data());
  EXPECT_EQ(s2.password, "geheim");
  // Rights are given for three fields only; the fourth must read as 0, not as the 0xEE that was in
  // the buffer.
  EXPECT_EQ(s2.fieldRights[2], 3);
  EXPECT_EQ(s2.fieldRights[3], 0);
}

TEST(CrtElements, WhatDoesNotFitIsRefused) {
  std::vector<uint8_t> b(crtel::kIndexSize);
  struct Case {
    const char* what;
    std::function<void()> encode;
  };
  // The name with a NUL is built with its length of 3, because the bare literal would end after
  // the a and would fit.
  const Case cases[] = {
      {"field name of 32 bytes", [&] { EncodeCrtField({1, std::string(32, 'n')}, b.data()); }},
      {"name with a NUL", [&] { EncodeCrtField({1, std::string("a\0b", 3)}, b.data()); }},
      {"index of 17 fields", [&] { EncodeCrtIndex({"I", "", false, false, false, false, std::vector<uint16_t>(17, 0), {}}, b.data()); }},
      {"minimum of 256 bytes", [&] {
         // hasMinimum is not set here: the length of the value alone has to bring the refusal.
         CrtValCheck v;
         v.minimum = Bytes(256, 1);
         std::vector<uint8_t> vb(crtel::kValCheckSize);
         EncodeCrtValCheck(v, vb.data());
       }},
      {"field lists of unequal length", [&] {
         std::vector<uint8_t> rb(crtel::kRefIntSize);
         EncodeCrtRefInt({1, "R", 0, "T.DB", 0, 0, {1}, {}}, rb.data());
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.encode), dbierr::kInvalidParam) << c.what;
  // An index descriptor that claims 17 fields does not decode.
  std::vector<uint8_t> x(crtel::kIndexSize, 0);
  // All other bytes are zero, so the count is the only thing the decoder can object to.
  x[crtel::kIndexFieldCount] = 17;
  EXPECT_EQ(CodeOf([&] { DecodeCrtIndex(x.data()); }), dbierr::kInvalidParam);
}

TEST(CrtElements, OptionsPackIntoWholeUnits) {
  CrtOptions o;
  o.values.emplace_back("HEADER", Bytes(200, 7));
  o.values.emplace_back("LEVEL", Bytes{7, 0});
  o.values.emplace_back("LEER", Bytes{});
  // The values hold 200 + 2 + 0 = 202 bytes, which come to two units.
  EXPECT_EQ(o.DataUnits(), 2);
  // The caller provides both arrays: one parameter element for each of the three options, and as
  // many data units as DataUnits() gave.
  std::vector<uint8_t> params(3 * crtel::kOptParamSize, 0xEE), data(2 * crtel::kOptDataUnit, 0xEE);
  EncodeCrtOptions(o, params.data(), data.data());
  const CrtOptions back = DecodeCrtOptions(params.data(), 3, data.data(), 2);
  ASSERT_EQ(back.values.size(), 3u);
  EXPECT_EQ(*back.Find("HEADER"), Bytes(200, 7));
  EXPECT_EQ(*back.Find("LEVEL"), (Bytes{7, 0}));
  // An option with an empty value is still found. Find returns null only for a name that is not
  // there, so callers must tell the two apart.
  EXPECT_TRUE(back.Find("LEER")->empty());
  EXPECT_EQ(back.Find("FEHLT"), nullptr);
  EXPECT_EQ(data.back(), 0);  // the unused rest of the last unit
  // A parameter that points past the data is refused.
  EXPECT_EQ(CodeOf([&] { DecodeCrtOptions(params.data(), 3, data.data(), 1); }), dbierr::kInvalidParam);
}

// The structure of real tables through a whole descriptor (arrays below
// 4 GiB, as the repair allocates them) and back.
TEST(CrtElements, RealTablesThroughADescriptor) {
  for (const char* rel : {"pxlib/TypSammlung.DB", "ttg/DIC/BDESDD.DB", "paradox-reader-cs/zakazky.db",
                          "paradoxdriver/areas/ZIPCODES.DB", "pdxreader/CUSTOMER.DB"}) {
    SCOPED_TRACE(rel);
    // A fixture that is not on this machine is skipped, not failed.
    if (!fs::exists(FixturesRoot() / rel)) continue;
    const tutil::TableStructure s = tutil::ReadTableStructure((FixturesRoot() / rel).string());
    // The counts come in the order fields, indexes, security, validity checks, referential
    // integrity, option parameters, option data. The sizes below and the assignments to d rely on
    // the same order.
    const std::array<uint16_t, 7> n = tutil::CountsOf(s);
    const int sizes[7] = {crt::kFieldDescSize, crt::kIndexDescSize, crt::kSecurityDescSize, crt::kValCheckDescSize,
                          crt::kRefIntDescSize, crt::kOptParamDescSize, crt::kOptDataSize};
    void* blocks[7];
    // A count of zero asks for zero bytes, for which Alloc32 returns null; ToAddr32 turns that
    // into address 0, so empty arrays need no case of their own.
    for (int i = 0; i < 7; ++i) blocks[i] = Alloc32(size_t(n[size_t(i)]) * size_t(sizes[i]));
    CRTblDesc d;
    d.driverType = crt::kParadox;
    d.fieldCount = n[0], d.fieldDescs = ToAddr32(blocks[0]);
    d.indexCount = n[1], d.indexDescs = ToAddr32(blocks[1]);
    d.securityCount = n[2], d.securityDescs = ToAddr32(blocks[2]);
    d.valCheckCount = n[3], d.valCheckDescs = ToAddr32(blocks[3]);
    d.refIntCount = n[4], d.refIntDescs = ToAddr32(blocks[4]);
    d.optParamCount = n[5], d.optParamDescs = ToAddr32(blocks[5]);
    // n[6] goes into the allocation only: the descriptor gets an address for the option data but
    // no count of units.
    d.optData = ToAddr32(blocks[6]);
    CRTblDescBytes desc{};
    // This has to come before FillDescriptor, which finds the counts and the addresses of the
    // blocks in the encoded descriptor.
    EncodeCRTblDesc(d, desc.data());
    tutil::FillDescriptor(s, desc.data());
    const tutil::TableStructure back = tutil::StructureOfDescriptor(desc.data());
    // The loop below indexes both lists with the same i, so a difference in size must end the test
    // here.
    ASSERT_EQ(back.fields.size(), s.fields.size());
    for (size_t i = 0; i < s.fields.size(); ++i) {
      EXPECT_EQ(back.fields[i].name, s.fields[i].name);
      EXPECT_EQ(back.fields[i].type, s.fields[i].type);
      EXPECT_EQ(back.fields[i].sizeByte, s.fields[i].sizeByte);
      EXPECT_EQ(back.fields[i].required, s.fields[i].required);
    }
    ASSERT_EQ(back.indexes.size(), s.indexes.size());
    for (size_t i = 0; i < s.indexes.size(); ++i) {
      EXPECT_EQ(back.indexes[i].name, s.indexes[i].name);
      EXPECT_EQ(back.indexes[i].file, s.indexes[i].file);
      EXPECT_EQ(back.indexes[i].fields, s.indexes[i].fields);
      EXPECT_EQ(back.indexes[i].descending, s.indexes[i].descending);
      EXPECT_EQ(back.indexes[i].primary, s.indexes[i].primary);
    }
    EXPECT_EQ(*back.options.Find(crtopt::kHeader), *s.options.Find(crtopt::kHeader));
    Bytes raw;
    bool found = false;
    tutil::TemplateHeader(back, raw, found);
    EXPECT_TRUE(found);
    // A descriptor whose counts do not match the structure is refused.
    const uint16_t fields = d.fieldCount;
    // Only the count changes; s and the blocks stay as they were. With 5 fields in s the
    // descriptor now claims 4.
    d.fieldCount = uint16_t(fields - 1);
    EncodeCRTblDesc(d, desc.data());
    EXPECT_EQ(CodeOf([&] { tutil::FillDescriptor(s, desc.data()); }), dbierr::kInvalidParam);
    // The descriptor holds bare addresses, so the blocks may go only after the last call that
    // follows them.
    for (void* b : blocks) Free32(b);
  }
}

}  // namespace
}  // namespace kwt::test
