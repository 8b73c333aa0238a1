// Values as text in the regional formats of the German user interface:
// decimal comma, dates dd.mm.yyyy, times hh:nn:ss, True/False. Parsing
// accepts what formatting produces plus a few common variants (decimal
// point, d.m.yy, ISO dates). Parse failures raise EDBEngineError
// (kInvalidValue) with the usual German conversion messages.
#pragma once

#include <cstdint>
#include <string>

namespace kwt {

std::string FormatFloat(double v);                  // "1234,5", "1E20", "-0,001"
std::string FormatDate(int64_t dayNumber);          // "04.05.1996"; invalid days as "?"
std::string FormatTime(int64_t msOfDay);            // "13:05:09"
std::string FormatTimestamp(double ms);             // "04.05.1996 13:05:09", time omitted when 0
std::string FormatBcd(const std::string& decimal);  // "-12,5" from "-12.50"
std::string FormatCurrency(double v);               // "1.234,50 €"

int64_t ParseInteger(const std::string& text);
double ParseFloat(const std::string& text);
int64_t ParseDate(const std::string& text);  // day number
int64_t ParseTime(const std::string& text);  // ms of day
double ParseTimestamp(const std::string& text);
bool ParseBoolean(const std::string& text);
std::string ParseBcd(const std::string& text);  // canonical "-12.5"

std::string Trim(const std::string& s);  // blanks and control characters at both ends

}  // namespace kwt
