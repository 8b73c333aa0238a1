#include "ui/clock.h"

#include <QDateTime>

namespace kwt::ui {

double Now() {
  const QDateTime now = QDateTime::currentDateTime();
  // Milliseconds of local time since 1 January 1970, which is day 25569.
  const qint64 local = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
  return 25569.0 + double(local) / 86400000.0;
}

}  // namespace kwt::ui
