#include "grid/cell_layout.h"

#include <cfenv>
#include <cmath>

namespace kwt {

QString FitFirstLine(const std::vector<QString>& lines, int available, const std::function<int(const QString&)>& width) {
  static const QString kMore = QStringLiteral("...");
  QString text = lines.empty() ? QString() : lines.front();
  const bool more = lines.size() >= 2;
  if (more) available -= width(kMore);
  if (available > 0 && !text.isEmpty() && width(text) > available) {
    // Cut from the end to the longest beginning that fits. A beginning is
    // never wider than a longer one, so the place is found by halving
    // instead of measuring the line again for every character taken off
    // (a memo's first line is often far wider than its cell); a surrogate
    // pair goes as one character.
    auto splitsPair = [&](qsizetype at) { return text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate(); };
    qsizetype fits = 0, tooWide = text.size();
    while (tooWide - fits > 1) {
      qsizetype at = fits + (tooWide - fits) / 2;
      if (splitsPair(at)) {
        if (at + 1 < tooWide)
          ++at;
        else if (at - 1 > fits)
          --at;
        else
          break;
      }
      if (width(text.left(at)) <= available)
        fits = at;
      else
        tooWide = at;
    }
    text.truncate(fits);
  }
  if (more) text += kMore;
  return text;
}

CellRect PictureRect(const CellRect& cell, int w, int h) {
  const long double height = (long double)(cell.Bottom) - (long double)(cell.Top);
  const long double exact = (long double)(w) / ((long double)(h) + 0.001L) * height;
  // The current rounding mode is to nearest with ties to even unless a
  // caller changed it; the picture's width does not depend on that.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double rounded = std::nearbyintl(exact);
  std::fesetround(saved);
  int drawWidth = 0;
  if (std::isfinite(rounded)) drawWidth = rounded > 1e9L ? 1000000000 : rounded < -1e9L ? -1000000000 : int(rounded);
  return CellRect{cell.Left, cell.Top, cell.Left + drawWidth, cell.Bottom};
}

}  // namespace kwt
