// The judgement of a stored field value, shared by the verification and the
// salvage of a rebuild, so that a record the rebuild keeps is one the
// verification calls sound.
//
// Three outcomes: sound; a note (bytes that writers leave and readers
// accept: non-zero bytes behind the end of a text, dates and time stamps
// before 1 January of the year 1); damaged (a value that no writer stores:
// a time outside the day, a number that is not finite, a logical value
// other than 0x80/0x81, a BCD number that does not decode, a date more than
// 9999 years away from the year 1).
#pragma once

#include <cstdint>
#include <string>

#include "engine/paradox/field_codec.h"

namespace kwt::tutil {

enum class Judgement : uint8_t { kSound, kNote, kDamaged };

struct ValueJudgement {
  Judgement judgement = Judgement::kSound;
  std::string text;  // German, empty for a sound value
};

// Whether fields of type `t` hold bytes that can be wrong (BLOB fields have
// their reference checked elsewhere; integers and bytes take any value).
bool HasValueCheck(PxType t);

// The stored value of field `f` (no BLOB field) in the record `rec`.
ValueJudgement JudgeValue(const FieldDesc& f, const uint8_t* rec);

}  // namespace kwt::tutil
