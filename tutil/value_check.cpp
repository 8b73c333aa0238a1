#include "tutil/value_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/bytes.h"
#include "engine/value.h"

namespace kwt::tutil {

namespace {

constexpr int64_t kLastDay = 3'652'059;  // 31 December 9999 (day 1: 1 January 0001)
constexpr int kBcdSureDigits = 15;  // significant BCD digits a double carries for sure

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

ValueJudgement Note(std::string text) { return {Judgement::kNote, std::move(text)}; }
ValueJudgement Damaged(std::string text) { return {Judgement::kDamaged, std::move(text)}; }

// Days of a time stamp for messages; far out of range as a number of its own size.
std::string DayCount(double days) {
  if (std::fabs(days) < 1e15) return std::to_string(int64_t(std::floor(days)));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", days);
  return buf;
}

double StoredDouble(uint64_t u) {
  u = (u >> 63) ? u & ~(uint64_t(1) << 63) : ~u;
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// Byte 0 of a BCD value holds the sign (bit 7), "not blank" (bit 6) and the
// decimals (bits 0-5, as the header's size byte); 32 digit nibbles follow.
// Values written from doubles carry garbage nibbles far behind their
// significant digits, which other readers stop at; a value is unreadable
// when such a nibble comes before the digits a double holds for sure.
ValueJudgement JudgeBcd(const FieldDesc& f, const uint8_t* p) {
  if (!(p[0] & 0x40)) return {};  // blank
  const int decimals = p[0] & 0x3F;
  if (decimals != f.size)
    return Damaged("BCD-Wert mit " + std::to_string(decimals) + " Nachkommastellen, das Feld hat " +
                   std::to_string(f.size));
  const bool negative = !(p[0] & 0x80);
  int significant = 0;
  for (int i = 0; i < 32; ++i) {
    int nib = (i % 2 == 0) ? p[1 + i / 2] >> 4 : p[1 + i / 2] & 0x0F;
    if (negative) nib = 15 - nib;
    if (nib > 9) {
      if (significant < kBcdSureDigits)
        return Damaged("BCD-Wert nicht lesbar (ungültige Ziffer an Stelle " + std::to_string(i + 1) + ")");
      return {};
    }
    if (nib != 0 || significant > 0) ++significant;
  }
  return {};
}

}  // namespace

bool HasValueCheck(PxType t) {
  switch (t) {
    case PxType::Alpha:
    case PxType::Date:
    case PxType::Time:
    case PxType::Number:
    case PxType::Currency:
    case PxType::Timestamp:
    case PxType::Logical:
    case PxType::Bcd: return true;
    default: return false;
  }
}

ValueJudgement JudgeValue(const FieldDesc& f, const uint8_t* rec) {
  const uint8_t* p = rec + f.offset;
  switch (f.type) {
    case PxType::Alpha: {
      // Text ends at its first NUL. Writers leave what the field held
      // before behind it; readers stop at the NUL.
      const size_t w = size_t(f.width);
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0, w));
      if (end && std::any_of(end + 1, p + w, [](uint8_t c) { return c != 0; }))
        return Note("hinter dem Textende stehen Bytes, die nicht 0 sind (nach " + std::to_string(end - p) +
                    " Zeichen); Leser übergehen sie, sie bleiben, wie sie sind");
      return {};
    }
    case PxType::Date: {
      const uint32_t u = getBE32(p);
      if (u == 0) return {};
      const int64_t day = int32_t(u ^ 0x80000000u);
      if (day >= 1 && day <= kLastDay) return {};
      if (day >= -kLastDay && day < 1)
        return Note("Datum vor dem 1.1.0001 (Tag " + std::to_string(day) + "), gespeichert, wie es ist");
      return Damaged("unmögliches Datum (Tag " + std::to_string(day) + ", gültig sind 1.1.0001 bis 31.12.9999)");
    }
    case PxType::Time: {
      const uint32_t u = getBE32(p);
      if (u == 0) return {};
      const int64_t ms = int32_t(u ^ 0x80000000u);
      if (ms < 0 || ms >= kMsPerDay) return Damaged("unmögliche Uhrzeit (" + std::to_string(ms) + " ms nach Mitternacht)");
      return {};
    }
    case PxType::Number:
    case PxType::Currency:
    case PxType::Timestamp: {
      const uint64_t u = getBE64(p);
      if (u == 0) return {};
      const double d = StoredDouble(u);
      if (!std::isfinite(d)) return Damaged(std::isnan(d) ? "der Wert ist keine Zahl (NaN)" : "der Wert ist unendlich");
      if (f.type != PxType::Timestamp) return {};
      const double days = d / double(kMsPerDay);
      if (days >= 1 && days < double(kLastDay + 1)) return {};
      if (days >= double(-kLastDay) && days < 1)
        return Note("Zeitstempel vor dem 1.1.0001 (" + DayCount(days) + " Tage), gespeichert, wie er ist");
      return Damaged("unmöglicher Zeitstempel (" + DayCount(days) + " Tage, gültig sind 1.1.0001 bis 31.12.9999)");
    }
    case PxType::Logical:
      if (p[0] != 0 && p[0] != 0x80 && p[0] != 0x81)
        return Damaged("ungültiger logischer Wert " + Hex(p[0]) + " (gültig sind 0x80, 0x81 und leer)");
      return {};
    case PxType::Bcd: return JudgeBcd(f, p);
    default: return {};
  }
}

}  // namespace kwt::tutil
