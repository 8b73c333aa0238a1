// The local wall clock as the platform we imitate reads it: days since
// 30 December 1899, the time of day as the fraction, to the millisecond.
#pragma once

namespace kwt::ui {

double Now();

}  // namespace kwt::ui
