/*
 * Turns the field-property area of a level-7 table into lists of entries and back. Decoding
 * follows the offsets in the head to the two arrays, and from each array entry to its data,
 * checking every range before it is read. Encoding ignores raw and the old offsets: it reserves
 * head and arrays at their final size, appends the data behind them and fills in each entry with
 * the offset its data received.
 */
#include "engine/dbase/field_properties.h"

#include <algorithm>

#include "engine/dbase/dbf_error.h"

namespace kwt::dbase {

namespace {
constexpr size_t kHead = 16;
constexpr size_t kStandardSize = 15;
constexpr size_t kCustomSize = 14;
}  // namespace

FieldProperties DecodeFieldProperties(std::span<const uint8_t> a, const std::string& path) {
  FieldProperties p;
  p.raw.assign(a.begin(), a.end());
  // An area too short for a head yields no entries, only raw.
  if (a.size() < kHead) return p;
  auto need = [&](size_t off, size_t len) {
    // Subtracting after the first test keeps the comparison from wrapping, which off + len could
    // do.
    if (off > a.size() || len > a.size() - off)
      Fail(dbierr::kCorruptHeader, path, "Ein Eintrag der Feldeigenschaften liegt außerhalb ihres Bereichs.");
  };
  const uint8_t* h = a.data();
  const uint16_t nStd = getLE16(h), stdOff = getLE16(h + 2), nCust = getLE16(h + 4), custOff = getLE16(h + 6);
  // Only the count is taken over; the entries themselves stay in raw, and a nonzero count makes
  // EncodeFieldProperties refuse.
  p.riCount = getLE16(h + 8);
  need(stdOff, size_t(nStd) * kStandardSize);
  for (size_t i = 0; i < nStd; ++i) {
    const uint8_t* e = h + stdOff + i * kStandardSize;
    StandardProperty s;
    s.generation = getLE16(e);
    s.field = getLE16(e + 2);
    s.property = e[4];
    s.typeCode = e[5];
    s.flag = e[6];
    const uint16_t off = getLE16(e + 11), len = getLE16(e + 13);
    need(off, len);
    s.data.assign(reinterpret_cast<const char*>(h + off), len);
    p.standard.push_back(std::move(s));
  }
  need(custOff, size_t(nCust) * kCustomSize);
  for (size_t i = 0; i < nCust; ++i) {
    const uint8_t* e = h + custOff + i * kCustomSize;
    CustomProperty c;
    c.generation = getLE16(e);
    c.field = getLE16(e + 2);
    c.type = e[4];
    const uint16_t nOff = getLE16(e + 6), nLen = getLE16(e + 8), dOff = getLE16(e + 10), dLen = getLE16(e + 12);
    need(nOff, nLen);
    need(dOff, dLen);
    c.name.assign(reinterpret_cast<const char*>(h + nOff), nLen);
    c.data.assign(reinterpret_cast<const char*>(h + dOff), dLen);
    p.custom.push_back(std::move(c));
  }
  return p;
}

Bytes EncodeFieldProperties(const FieldProperties& p, size_t size) {
  if (p.riCount) Fail(dbierr::kNotSupported, {}, "Regeln der referentiellen Integrität werden nicht neu geschrieben.");
  // With one standard and one custom property the arrays start at 16 and 31 and the data at 45.
  const size_t stdOff = kHead, custOff = stdOff + p.standard.size() * kStandardSize;
  size_t data = custOff + p.custom.size() * kCustomSize;
  Bytes out(data, 0);
  auto put = [&](const std::string& s) {
    const size_t at = out.size();
    out.insert(out.end(), s.begin(), s.end());
    return uint16_t(at);
  };
  putLE16(out.data(), uint16_t(p.standard.size()));
  putLE16(out.data() + 2, uint16_t(stdOff));
  putLE16(out.data() + 4, uint16_t(p.custom.size()));
  putLE16(out.data() + 6, uint16_t(custOff));
  // There are no referential-integrity entries, so their empty array and the data share one
  // offset.
  putLE16(out.data() + 10, uint16_t(data));
  putLE16(out.data() + 12, uint16_t(data));
  for (size_t i = 0; i < p.standard.size(); ++i) {
    const StandardProperty& s = p.standard[i];
    const uint16_t off = put(s.data);
    // The pointer is taken after put, whose insert may move the buffer.
    uint8_t* e = out.data() + stdOff + i * kStandardSize;
    putLE16(e, s.generation);
    putLE16(e + 2, s.field);
    e[4] = s.property;
    e[5] = s.typeCode;
    e[6] = s.flag;
    putLE16(e + 11, off);
    putLE16(e + 13, uint16_t(s.data.size()));
  }
  for (size_t i = 0; i < p.custom.size(); ++i) {
    const CustomProperty& c = p.custom[i];
    const uint16_t nOff = put(c.name), dOff = put(c.data);
    uint8_t* e = out.data() + custOff + i * kCustomSize;
    putLE16(e, c.generation);
    putLE16(e + 2, c.field);
    e[4] = c.type;
    putLE16(e + 6, nOff);
    putLE16(e + 8, uint16_t(c.name.size()));
    putLE16(e + 10, dOff);
    putLE16(e + 12, uint16_t(c.data.size()));
  }
  // Stored before the padding, so the used size does not count the filler zeros.
  putLE16(out.data() + 14, uint16_t(out.size()));
  if (out.size() < size) out.resize(size, 0);
  return out;
}

}  // namespace kwt::dbase
