#include "engine/value.h"

#include <algorithm>

namespace kwt {

namespace {

// Day number of 1970-01-01; the arithmetic below counts from that day.
constexpr int64_t kUnixEpochDay = 719'163;

// Beyond this many days from the epoch the year no longer fits an int; such
// values only come from damaged data and are clamped.
constexpr int64_t kMaxDayOffset = 700'000'000'000;

constexpr bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

// Days from civil date in the proleptic Gregorian calendar, counted in
// 400-year eras starting 1 March so that the leap day ends a year.
int64_t DayNumberFromCivil(int y, unsigned m, unsigned d) {
  const int64_t yy = int64_t(y) - (m <= 2 ? 1 : 0);
  const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const int64_t yoe = yy - era * 400;                                   // [0, 399]
  const int64_t mp = m > 2 ? int64_t(m) - 3 : int64_t(m) + 9;           // March = 0
  const int64_t doy = (153 * mp + 2) / 5 + int64_t(d) - 1;              // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  const int64_t fromUnix = era * 146'097 + doe - 719'468;
  return fromUnix + kUnixEpochDay;
}

void CivilFromDayNumber(int64_t days, int& y, unsigned& m, unsigned& d) {
  int64_t z = std::clamp(days, -kMaxDayOffset, kMaxDayOffset) - kUnixEpochDay + 719'468;
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t doe = z - era * 146'097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                 // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                      // [0, 11]
  d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// The range the dataset layer accepts for a date (years 1 to 9999).
bool ValidCivil(int y, unsigned m, unsigned d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned last = (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
  return d <= last;
}

}  // namespace kwt
