// TField: a field's value as the dataset shows it, conversion to and from
// the stored bytes, and copying values between tables.
#include "engine/dataset/ttable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "engine/ascii.h"
#include "engine/dataset/dataset_rules.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/filter_eval.h"
#include "engine/dataset/filter_parser.h"
#include "engine/dataset/secondary_index_info.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/unique_values.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/write_gate.h"
#include "engine/text/case_fold.h"
#include "engine/text/codepage.h"
#include "engine/text/text_format.h"

namespace kwt {

namespace {

// Stored prefix of graphic/OLE contents and the text offset of formatted memos.
constexpr int kPicturePrefix = 8;
constexpr int kFmtMemoText = 44;

// A count of zero or less gives true, so a Bytes field without width counts as blank.
bool AllZero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Whether field `f` of `rec` is blank, as the value decoded from it would
// say (DecodeField, DecodeBlobRef), without building the value.
bool StoredBlank(const FieldDesc& f, const uint8_t* rec) {
  const uint8_t* p = rec + f.offset;
  switch (f.type) {
    case PxType::Alpha: return f.width <= 0 || p[0] == 0;
    case PxType::Logical: return p[0] == 0;
    // A BCD field is judged by one flag bit of its first byte, not by all bytes being zero.
    case PxType::Bcd: return !(p[0] & 0x40);
    case PxType::Short: return AllZero(p, 2);
    case PxType::Long:
    case PxType::AutoInc:
    case PxType::Date:
    case PxType::Time: return AllZero(p, 4);
    case PxType::Number:
    case PxType::Currency:
    case PxType::Timestamp: return AllZero(p, 8);
    case PxType::Bytes: return AllZero(p, f.width);
    case PxType::Memo:
    case PxType::Blob:
    case PxType::FmtMemo:
    case PxType::Ole:
    case PxType::Graphic:
      if (f.width < kBlobTrailer) break;  // DecodeBlobRef refuses it
      // The length is the second 32-bit word of the trailer that closes the field. The leader
      // bytes before the trailer are not looked at, so leftovers there do not make a field filled.
      return getLE32(p + f.width - kBlobTrailer + 4) == 0;
  }
  // Reached by a BLOB field too narrow for its trailer, so that it fails here just as it does when
  // the value is decoded.
  if (IsBlobType(f.type)) return DecodeBlobRef(f, rec).length == 0;
  return DecodeField(f, rec).IsNull();
}


}  // namespace

using dataset_detail::DefSize;
using dataset_detail::SameName;


const std::string& TField::FieldName() const { return t_->FieldNameUtf8(index_); }
TFieldType TField::DataType() const { return ToFieldType(t_->Desc(index_).type); }
int TField::Size() const { return DefSize(t_->Desc(index_)); }
bool TField::Required() const { return t_->FieldRequired(index_); }
bool TField::IsBlob() const { return IsBlobType(t_->Desc(index_).type); }

// Without a current record the field counts as blank; GetValue and the As... conversions built on
// it follow the same rule and give null, zero, false or an empty string.
bool TField::IsNull() const {
  const FieldDesc& f = t_->Desc(index_);
  const uint8_t* r = t_->CurrentRecord();
  if (!r) return true;
  return StoredBlank(f, r);
}

// Text leaves here as UTF-8, converted from the table's code page; other BLOB types keep their
// stored bytes. Empty BLOB content is reported as null, so the two cannot be told apart by the
// caller.
Value TField::GetValue() const {
  const FieldDesc& f = t_->Desc(index_);
  const uint8_t* r = t_->CurrentRecord();
  if (!r) return Value::Null();
  if (IsBlobType(f.type)) {
    const std::string stored = t_->ReadBlobOf(index_);
    if (stored.empty()) return Value::Null();
    if (f.type == PxType::Memo) return Value::Text(t_->TextCp().ToUtf8(stored));
    return Value::RawBytes(stored);
  }
  Value v = DecodeField(f, r);
  if (v.kind == Value::Kind::Text) v.s = t_->TextCp().ToUtf8(v.s);
  return v;
}

// The counterpart of GetValue. BLOB content is not written to the record here but left with the
// table as pending content, null as an empty one; every other type is encoded straight into the
// edit buffer.
void TField::SetValue(const Value& v) {
  const FieldDesc& f = t_->Desc(index_);
  if (IsBlobType(f.type)) {
    if (v.IsNull()) {
      t_->SetPendingBlob(index_, {});
      return;
    }
    if (f.type == PxType::Memo) {
      // Memo content has to be text, because it is converted to the table's code page on the next
      // line.
      if (v.kind != Value::Kind::Text) RaiseEngine(dbierr::kInvalidValue, "Feld " + FieldName());
      t_->SetPendingBlob(index_, t_->TextCp().FromUtf8(v.s));
    } else {
      t_->SetPendingBlob(index_, v.s);
    }
    return;
  }
  uint8_t* buf = t_->EditBuffer();
  if (v.kind == Value::Kind::Text && f.type == PxType::Alpha) {
    std::string bytes = t_->TextCp().FromUtf8(v.s);
    if (bytes.size() > size_t(f.width)) {
      // Cut to the field's length without splitting a multi-byte character.
      size_t keep = size_t(f.width);
      // With one byte per character any cut is clean. Otherwise bytes are dropped from the end
      // until the rest decodes without the replacement character U+FFFD. With width 5 and three
      // two-byte characters (6 bytes), the first cut leaves 5 bytes with half a character at the
      // end; one more is dropped and 4 are stored.
      if (!t_->TextCp().SingleByte()) {
        std::string cut = bytes.substr(0, keep);
        while (!cut.empty()) {
          const std::string back = t_->TextCp().ToUtf8(cut);
          if (back.find("\xEF\xBF\xBD") == std::string::npos) break;
          cut.pop_back();
        }
        keep = cut.size();
      }
      bytes.resize(keep);
    }
    EncodeField(f, Value::Text(bytes), buf);
    return;
  }
  EncodeField(f, v, buf);
}

void TField::Clear() { SetValue(Value::Null()); }

int64_t TField::AsInteger() const {
  const Value v = GetValue();
  // A number without an integer equivalent (NaN, infinite, beyond 64 bits)
  // is refused like any other value that has none.
  auto whole = [&](double d) -> int64_t {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. It must come before the cast, which is undefined for a value outside the range
    // of int64_t. What passes is truncated toward zero: 3.9 gives 3, -3.9 gives -3.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
      RaiseEngine(dbierr::kInvalidValue, "Feld " + FieldName() + " hat keinen Ganzzahlwert");
    return int64_t(d);
  };
  switch (v.kind) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Int:
    case Value::Kind::Date:
    case Value::Kind::Time: return v.i;
    case Value::Kind::Float:
    case Value::Kind::Timestamp: return whole(v.d);
    case Value::Kind::Bool: return v.b ? 1 : 0;
    case Value::Kind::Text: return ParseInteger(v.s);
    case Value::Kind::Bcd: return whole(std::strtod(v.s.c_str(), nullptr));
    default: RaiseEngine(dbierr::kInvalidValue, "Feld " + FieldName() + " hat keinen Ganzzahlwert");
  }
}

double TField::AsFloat() const {
  const Value v = GetValue();
  switch (v.kind) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Int:
    case Value::Kind::Date:
    case Value::Kind::Time: return double(v.i);
    case Value::Kind::Float:
    case Value::Kind::Timestamp: return v.d;
    case Value::Kind::Bcd: return std::strtod(v.s.c_str(), nullptr);
    case Value::Kind::Text: return ParseFloat(v.s);
    default: RaiseEngine(dbierr::kInvalidValue, "Feld " + FieldName() + " hat keinen Zahlenwert");
  }
}

bool TField::AsBoolean() const {
  const Value v = GetValue();
  if (v.kind == Value::Kind::Bool) return v.b;
  if (v.IsNull()) return false;
  // Other kinds go through the integer, so a number that truncates to zero, such as 0.5, is false;
  // a value without an integer raises as in AsInteger.
  return AsInteger() != 0;
}

std::string TField::AsString() const {
  const Value v = GetValue();
  switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Float: return FormatFloat(v.d);
    case Value::Kind::Bool: return v.b ? "True" : "False";
    case Value::Kind::Text: return v.s;
    case Value::Kind::Date: return FormatDate(v.i);
    case Value::Kind::Time: return FormatTime(v.i);
    case Value::Kind::Timestamp: return FormatTimestamp(v.d);
    case Value::Kind::Bcd: return FormatBcd(v.s);
    case Value::Kind::Bytes: return v.s;
  }
  return {};
}

void TField::SetAsString(const std::string& text) {
  const FieldDesc& f = t_->Desc(index_);
  // Empty text blanks a field of any type before a parser sees it, so clearing an input cell is
  // not a format error.
  if (text.empty()) {
    Clear();
    return;
  }
  switch (f.type) {
    case PxType::Alpha:
    case PxType::Memo: SetValue(Value::Text(text)); return;
    case PxType::Short:
    case PxType::Long:
    case PxType::AutoInc: SetValue(Value::Int(ParseInteger(text))); return;
    case PxType::Number:
    case PxType::Currency: SetValue(Value::Float(ParseFloat(text))); return;
    case PxType::Logical: SetValue(Value::Bool(ParseBoolean(text))); return;
    case PxType::Date: SetValue(Value::Date(ParseDate(text))); return;
    case PxType::Time: SetValue(Value::Time(ParseTime(text) / 1000 * 1000)); return;
    case PxType::Timestamp: {
      const double ms = ParseTimestamp(text);
      // Cuts to whole seconds: 61999 ms becomes 61 and then 61000. The cast is what makes the
      // division drop the remainder; in double the two steps would cancel out.
      SetValue(Value::Timestamp(double(int64_t(ms) / 1000 * 1000)));
      return;
    }
    case PxType::Bcd: SetValue(Value::Bcd(ParseBcd(text))); return;
    case PxType::Bytes: {
      // Longer text is cut at the field's width in bytes, with no regard to characters.
      std::string b = text.substr(0, size_t(f.width));
      SetValue(Value::RawBytes(b));
      return;
    }
    case PxType::Blob:
    case PxType::FmtMemo:
    case PxType::Ole:
    // For these types the text is taken as the stored bytes themselves, without parsing or code
    // page conversion.
    case PxType::Graphic: SetBlob(text); return;
  }
}

// Converts to the kind of value the field's type stores, since SetValue does no such conversion.
// Types not named here, dates and times included, are given the plain integer.
void TField::SetAsInteger(int64_t v) {
  const FieldDesc& f = t_->Desc(index_);
  if (f.type == PxType::Number || f.type == PxType::Currency) return SetValue(Value::Float(double(v)));
  if (f.type == PxType::Bcd) return SetValue(Value::Bcd(std::to_string(v)));
  if (f.type == PxType::Alpha || f.type == PxType::Memo) return SetValue(Value::Text(std::to_string(v)));
  SetValue(Value::Int(v));
}

void TField::SetAsFloat(double v) {
  const FieldDesc& f = t_->Desc(index_);
  if (f.type == PxType::Number || f.type == PxType::Currency) return SetValue(Value::Float(v));
  // Every other type goes through text, so its own parser decides whether the number is acceptable
  // and how it is rounded or cut.
  SetAsString(FormatFloat(v));
}

std::string TField::DisplayText() const {
  const FieldDesc& f = t_->Desc(index_);
  if (IsBlobType(f.type)) {
    std::string name;
    switch (f.type) {
      case PxType::Memo: name = "Memo"; break;
      case PxType::Blob: name = "Blob"; break;
      case PxType::FmtMemo: name = "FmtMemo"; break;
      case PxType::Ole: name = "ParadoxOle"; break;
      default: name = "Graphic"; break;
    }
    // Capitals tell a filled BLOB from a blank one without reading its content: "(MEMO)" against
    // "(Memo)".
    if (!IsNull())
      name = AsciiUpper(std::move(name));
    return "(" + name + ")";
  }
  // A blank amount must skip this branch: AsFloat would give 0 and the cell would show a zero
  // amount instead of staying empty.
  if (f.type == PxType::Currency && !IsNull()) return FormatCurrency(AsFloat());
  return AsString();
}

TFieldAlign TField::Alignment() const {
  switch (t_->Desc(index_).type) {
    case PxType::Short:
    case PxType::Long:
    case PxType::AutoInc:
    case PxType::Number:
    case PxType::Currency:
    case PxType::Bcd: return TFieldAlign::Right;
    default: return TFieldAlign::Left;
  }
}

// For a memo these are the bytes in the table's code page, whereas AsString gives UTF-8. SetBlob
// expects the same form back, so the two pair up but do not mix with the string methods.
std::string TField::AsBlob() const {
  if (!IsBlob()) return AsString();
  return t_->ReadBlobOf(index_);
}

void TField::SetBlob(const std::string& stored) {
  if (!IsBlob()) return SetAsString(stored);
  t_->SetPendingBlob(index_, stored);
}

namespace {
// One switch for the whole process. When it is off, every Assign ends in AssignValue, which
// decodes and encodes instead of copying bytes.
bool g_assignByStoredBytes = true;
}  // namespace

void SetAssignByStoredBytes(bool on) { g_assignByStoredBytes = on; }

// Numbers start at 1 and do not repeat within a run. A plan remembers the number beside the
// source's address, so a new field created where an old one stood is not mistaken for it.
uint64_t TField::NewSerial() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

// The number belongs to no single table: when it changes, every plan made before is out of date
// and is rebuilt at its next use.
[[gnu::always_inline]] inline uint64_t TField::Reloads() { return Table::ReloadEpoch(); }

namespace {
// Whether the stored 8 bytes of a Number, Currency or Timestamp field hold
// an infinite value or NaN (blank, all zero, is not).
[[gnu::always_inline]] inline bool StoredFloatInfinite(const uint8_t* p) {
  const uint64_t u = getBE64(p);
  // This test must come first: all bits zero would be inverted to all ones below and pass for NaN.
  if (u == 0) return false;
  // Undoes the sortable encoding, in which positive numbers have the sign bit flipped and negative
  // ones all bits inverted. 1.0 is stored as BFF0... and gives back 3FF0..., exponent 3FF, so it
  // is finite; plus infinity is stored as FFF0... and gives the exponent 7FF.
  const uint64_t bits = (u >> 63) ? u & ~(uint64_t(1) << 63) : ~u;
  return ((bits >> 52) & 0x7FF) == 0x7FF;
}
}  // namespace

// Tells how much content can be copied from the record alone: 0 for an empty field, the length
// when the leader holds all of it, -1 when it has to be read as a BLOB. The content must fit both
// leaders: with 20 bytes of leader in the source and 10 in the target, 8 bytes pass and 15 give
// -1.
[[gnu::always_inline]] inline int64_t TField::LeaderContent(const AssignPlan& pl, const uint8_t* p) {
  const uint8_t* trailer = p + pl.srcWidth - kBlobTrailer;
  const uint32_t length = getLE32(trailer + 4);
  if (length == 0) return 0;
  if (pl.memo && getLE32(trailer) == 0 && length <= uint32_t(pl.srcWidth - kBlobTrailer) &&
      length <= uint32_t(pl.width - kBlobTrailer))
    return length;
  return -1;
}

// Works out once per pair of fields what each record of a copy would otherwise decide anew.
// kConvert is not set anywhere here, so pairs without a direct copy depend on it being the kind a
// new plan starts with.
[[gnu::noinline]] void TField::MakePlan(const TField& src) {
  const FieldDesc& f = t_->Desc(index_);
  const FieldDesc& s = src.t_->Desc(src.index_);
  AssignPlan p;
  p.src = &src;
  p.srcSerial = src.serial_;
  p.reloads = Reloads();
  p.from = s.offset;
  p.to = f.offset;
  p.width = f.width;
  p.srcWidth = s.width;
  const bool sameCodepage = src.t_->Storage()->CodepageNumber() == t_->Storage()->CodepageNumber();
  if (f.type == s.type) {
    switch (f.type) {
      // Same code page: the bytes up to the first NUL, cut to the width.
      case PxType::Alpha:
        if (sameCodepage) p.kind = AssignPlan::kAlpha;
        break;
      // Every stored value of these is within the field's range (the one
      // beyond it, all bits zero, is blank).
      case PxType::Short:
      case PxType::Long:
      case PxType::AutoInc:
      case PxType::Date: p.kind = f.width == 4 ? AssignPlan::kFixed4 : AssignPlan::kFixed2; break;
      case PxType::Time: p.kind = AssignPlan::kTime; break;
      case PxType::Number:
      case PxType::Currency:
      case PxType::Timestamp: p.kind = AssignPlan::kFloat; break;
      case PxType::Logical: p.kind = AssignPlan::kLogical; break;
      case PxType::Bytes:
        // A wider source gets no direct copy, which keeps the padding length in AssignStored from
        // going negative.
        if (s.width <= f.width) p.kind = AssignPlan::kBytes;
        break;
      case PxType::Bcd: break;  // normalised on the way
      case PxType::Memo:
      case PxType::Blob:
      case PxType::FmtMemo:
      case PxType::Ole:
      case PxType::Graphic:
        // The stored bytes; memo text only within one code page.
        if ((f.type != PxType::Memo || sameCodepage) && s.width >= kBlobTrailer && f.width >= kBlobTrailer) {
          p.kind = AssignPlan::kBlob;
          // Only for these two types may LeaderContent take non-empty content from the leader; the
          // others are read through ReadBlobOf.
          p.memo = f.type == PxType::Memo || f.type == PxType::Blob;
        }
        break;
    }
  }
  plan_ = p;
}

// The per-field path of a copy, after the plan (inlined into Assign, the
// only caller). Source and target may be the same record buffer: memmove.
[[gnu::always_inline]] inline bool TField::AssignStored(const TField& src, const uint8_t* rec) {
  // A false return means that nothing has been written yet, so the caller can still take the field
  // through AssignValue, which also raises the error for a value that is refused.
  const AssignPlan& pl = plan_;
  const uint8_t* p = rec + pl.from;
  switch (pl.kind) {
    case AssignPlan::kConvert: return false;
    case AssignPlan::kAlpha:
      CopyToNul(t_->EditBuffer() + pl.to, p, size_t(std::min(pl.srcWidth, pl.width)), size_t(pl.width));
      return true;
    case AssignPlan::kFixed4: std::memmove(t_->EditBuffer() + pl.to, p, 4); return true;
    case AssignPlan::kFixed2: std::memmove(t_->EditBuffer() + pl.to, p, 2); return true;
    case AssignPlan::kTime:
      // Blank has to be let through first: four zero bytes decode to -2147483648 and would fail
      // the range test. Midnight is stored as 80 00 00 00 and decodes to 0.
      if (!AllZero(p, 4)) {
        const int64_t ms = int32_t(getBE32(p) ^ 0x8000'0000u);
        if (ms < 0 || ms >= kMsPerDay) return false;  // refused the usual way
      }
      std::memmove(t_->EditBuffer() + pl.to, p, 4);
      return true;
    case AssignPlan::kFloat:
      if (StoredFloatInfinite(p)) return false;  // refused the usual way
      std::memmove(t_->EditBuffer() + pl.to, p, 8);
      return true;
    case AssignPlan::kLogical: {
      const uint8_t b = p[0];
      // Reduces the byte to three values: 0 and 0x80 stay, anything else becomes 0x81, so 0x01 or
      // 0xFF does not reach the target as it is.
      t_->EditBuffer()[pl.to] = b == 0 ? 0 : b == 0x80 ? 0x80 : 0x81;
      return true;
    }
    case AssignPlan::kBytes: {
      uint8_t* d = t_->EditBuffer() + pl.to;
      std::memmove(d, p, size_t(pl.srcWidth));
      // Clears what the source does not fill: 8 bytes copied into a field of 12 leave 4 to zero,
      // so no earlier content remains behind the new value.
      ZeroSmall(d + pl.srcWidth, size_t(pl.width - pl.srcWidth));
      return true;
    }
    case AssignPlan::kBlob: {
      TTable& from = *src.t_;
      // A content that the stored leader holds whole and the target's leader
      // takes goes straight into the record (where storing it would put it);
      // a record being edited may have it pending instead.
      const int64_t length = LeaderContent(pl, p);
      if (length == 0 || (length > 0 && from.State() == TDataSetState::dsBrowse)) {
        uint8_t* d = t_->EditBuffer() + pl.to;
        // Content set earlier for this field would otherwise still be pending beside the bytes
        // written to the record now.
        t_->DropPendingBlob(index_);
        std::memmove(d, p, size_t(length));
        ZeroSmall(d + length, size_t(pl.width - length));
        // Zeroing the rest of the field has also wiped the trailer, so the length is put back
        // last. The trailer's first word stays zero, the form LeaderContent recognises as content
        // held in the leader.
        putLE32(d + pl.width - kBlobTrailer + 4, uint32_t(length));
        return true;
      }
      t_->SetPendingBlob(index_, from.ReadBlobOf(src.index_));
      return true;
    }
  }
  return false;
}

// Copies a field by the cheapest way that applies: bytes from record to record here, then
// AssignByPlan with the checks and buffers of AssignStored, and last AssignValue through a decoded
// value. Each step falls to the next without having changed the target.
void TField::Assign(const TField& src) {
  // The usual case of a copy loop, kept free of calls: the plan stands, the
  // source record is at hand, the target is being edited, and the field's
  // bytes pass as they are.
  const AssignPlan& pl = plan_;
  // The plan holds offsets and widths, so it counts only while the source field and the reload
  // number are those it was made for. The stored pointer is compared, never followed.
  if (pl.src == &src && pl.srcSerial == src.serial_ && pl.reloads == Reloads() && g_assignByStoredBytes) {
    const uint8_t* r = src.t_->RecordAtHand();
    uint8_t* d = t_->EditRecordAtHand();
    // The target is ready but the source record has not been fetched; AssignFetching gets it and
    // comes back here.
    if (!r && d) return AssignFetching(src);
    if (r && d) {
      const uint8_t* p = r + pl.from;
      d += pl.to;
      switch (pl.kind) {
        case AssignPlan::kFixed4:
          // memcpy is enough because the source is a stored record, apart from the edit buffer;
          // AssignStored needs memmove as it may meet the same buffer twice.
          std::memcpy(d, p, 4);
          // The bytes were written without going through EditBuffer(), so the change has to be
          // reported separately, here and in the other cases.
          t_->MarkModified();
          return;
        case AssignPlan::kFixed2:
          std::memcpy(d, p, 2);
          t_->MarkModified();
          return;
        case AssignPlan::kFloat:
          if (!StoredFloatInfinite(p)) {
            std::memcpy(d, p, 8);
            t_->MarkModified();
            return;
          }
          break;
        case AssignPlan::kAlpha:
          // The inlined copy handles small fields only; wider ones leave the switch and take the
          // general path.
          if (size_t(pl.width) > kSmallBytes) break;
          CopyToNul<true>(d, p, size_t(std::min(pl.srcWidth, pl.width)), size_t(pl.width));
          t_->MarkModified();
          return;
        case AssignPlan::kBlob: {
          // As AssignStored does it (the source record is a stored one here).
          const int64_t length = LeaderContent(pl, p);
          // With no pending content anywhere in the target record there is none to drop for this
          // field, which is why this copy can do without DropPendingBlob.
          if (length >= 0 && !t_->AnyPendingBlob() && size_t(pl.width) <= kSmallBytes) {
            CopyUpToSmall(d, p, size_t(length));
            ZeroUpToSmall(d + length, size_t(pl.width - length));
            putLE32(d + pl.width - kBlobTrailer + 4, uint32_t(length));
            t_->MarkModified();
            return;
          }
          break;
        }
        default: break;
      }
    }
  }
  AssignByPlan(src);
}

// The first field taken from a record fetches it; then the fast path.
void TField::AssignFetching(const TField& src) {
  // The second call of Assign cannot lead back here, since it is made only once RecordAtHand()
  // gives a record. An inactive source or one without a record goes the general way, where it
  // counts as blank.
  if (src.t_->Active() && src.t_->CurrentRecord() && src.t_->RecordAtHand()) return Assign(src);
  AssignByPlan(src);
}

void TField::AssignByPlan(const TField& src) {
  // The same three tests as in Assign, repeated because this is also reached when they failed
  // there.
  if (plan_.src != &src || plan_.srcSerial != src.serial_ || plan_.reloads != Reloads()) MakePlan(src);
  if (plan_.kind != AssignPlan::kConvert && g_assignByStoredBytes) {
    const uint8_t* r = src.t_->CurrentRecord();
    if (r && AssignStored(src, r)) return;
  }
  AssignValue(src, t_->Desc(index_), src.t_->Desc(src.index_));
}

// The slow way, open to any pair of types. The order of the tests matters: blank first, then the
// BLOB pairs from the most specific to the most general, then equal kinds, and text as the last
// resort.
[[gnu::noinline]] void TField::AssignValue(const TField& src, const FieldDesc& f, const FieldDesc& s) {
  if (src.IsNull()) {
    Clear();
    return;
  }
  if (IsBlobType(f.type) || IsBlobType(s.type)) {
    if (f.type == PxType::Memo && s.type == PxType::Memo) {
      if (src.t_->Storage()->CodepageNumber() == t_->Storage()->CodepageNumber())
        SetBlob(src.AsBlob());  // same code page: the bytes pass unchanged
      else
        SetValue(src.GetValue());  // text through UTF-8: converted between the code pages
    } else if (f.type == PxType::Memo && s.type == PxType::FmtMemo) {
      SetValue(Value::Text(FormattedMemoText(src.AsBlob())));
    } else if (IsBlobType(f.type) && IsBlobType(s.type)) {
      SetBlob(src.AsBlob());  // raw bytes, unchanged
    } else {
      // Only one side is a BLOB here, so the content passes as text: an Alpha value put into a
      // memo, for example.
      SetAsString(src.AsString());
    }
    return;
  }
  Value v = src.GetValue();
  // Same kind of storage: the value passes as it is.
  const Value::Kind want = [&] {
    switch (f.type) {
      case PxType::Alpha: return Value::Kind::Text;
      case PxType::Short:
      case PxType::Long:
      case PxType::AutoInc: return Value::Kind::Int;
      case PxType::Number:
      case PxType::Currency: return Value::Kind::Float;
      case PxType::Logical: return Value::Kind::Bool;
      case PxType::Date: return Value::Kind::Date;
      case PxType::Time: return Value::Kind::Time;
      case PxType::Timestamp: return Value::Kind::Timestamp;
      case PxType::Bcd: return Value::Kind::Bcd;
      default: return Value::Kind::Bytes;
    }
  }();
  if (v.kind == want) {
    if (f.type == PxType::Alpha && s.type == PxType::Alpha &&
        src.t_->Storage()->CodepageNumber() == t_->Storage()->CodepageNumber()) {
      // Same code page: the bytes pass unchanged (declared code pages can be wrong).
      const Value raw = DecodeField(s, src.t_->CurrentRecord());
      // The cut is made on stored bytes. Going through SetValue would convert to UTF-8 and back,
      // which could alter bytes that the declared code page does not define.
      std::string bytes = raw.s.substr(0, size_t(f.width));
      EncodeField(f, Value::Text(bytes), t_->EditBuffer());
      return;
    }
    SetValue(v);
    return;
  }
  // Different kinds meet in their text form: the integer 42 reaches an Alpha field as "42", and a
  // target that cannot parse the text refuses it.
  SetAsString(src.AsString());
}

std::string FormattedMemoText(const std::string& stored) {
  // A formatted memo keeps its text in ANSI whatever the table's code page.
  const auto ansi = Codepage::Get(kAnsiCodepage);
  // Content that starts as RTF has no header to skip and is returned whole, markup included.
  if (stored.compare(0, 5, "{\\rtf") == 0) return ansi->ToUtf8(stored);
  // Content of 44 bytes or fewer has no text after its header. Beyond that the text runs to the
  // first NUL or the end: a NUL at offset 60 gives the 16 bytes from 44 to 59.
  if (stored.size() <= size_t(kFmtMemoText)) return {};
  const size_t end = stored.find('\0', size_t(kFmtMemoText));
  const std::string text =
      stored.substr(size_t(kFmtMemoText), end == std::string::npos ? std::string::npos : end - size_t(kFmtMemoText));
  return ansi->ToUtf8(text);
}

// Strips the 8-byte prefix only when its stated length matches what follows: 108 stored bytes with
// a length of 100 give the last 100. Unlike PictureContent it accepts 2 as well as 1 in the fourth
// byte. Anything else is returned unchanged, so content without a prefix survives.
std::string GraphicContent(const std::string& stored) {
  if (stored.size() >= size_t(kPicturePrefix) && static_cast<uint8_t>(stored[0]) == 1 && stored[1] == 0 &&
      stored[2] == 0 && (stored[3] == 1 || stored[3] == 2)) {
    const uint32_t len = getLE32(reinterpret_cast<const uint8_t*>(stored.data()) + 4);
    if (len == stored.size() - size_t(kPicturePrefix)) return stored.substr(size_t(kPicturePrefix));
  }
  return stored;
}

}  // namespace kwt
