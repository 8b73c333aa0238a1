/*
 * Appends the records of one table to another, whose format may differ. A Source hands out records
 * as lists of Value and a Target takes them, so the merge itself is written once for both formats;
 * FieldInfo reduces each format's types to common value kinds. MergeWithDbase opens both tables,
 * pairs their fields in map, runs all records through Target::Check, then again through Append,
 * and ends with Finish. The check pass must be complete before the first Append, or a misfit could
 * turn up after records were written. Text travels between the two sides as UTF-8.
 */
#include "commands/dbase_merge.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "commands/dbase_table_ops.h"
#include "commands/same_table.h"
#include "engine/dataset/ttable.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_table.h"
#include "engine/errors.h"
#include "engine/value.h"

namespace kwt {

using namespace dbase;

namespace {

using Kind = Value::Kind;

std::string Upper(std::string s) {
  // The cast is needed because toupper is undefined for negative values, which a plain char above
  // 127 can have.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What a field holds, whatever its format: the kind of its values (Text in
// UTF-8), and for numbers whether they are whole.
struct FieldInfo {
  std::string name;
  Kind kind = Kind::Null;  // Null: a type no other field takes
  bool whole = false;      // Int, or a decimal without decimals
  std::string typeText;    // for messages
};

// Reduces a dBase type letter to a value kind. A letter without a case keeps Kind::Null, and the
// merge then passes over the field instead of refusing it.
FieldInfo DbaseFieldInfo(const DbfHeader& h, const DbfField& f) {
  FieldInfo i{f.name, Kind::Null, false, std::string("dBase ") + f.type};
  switch (f.type) {
    case 'C': case 'V': case 'M': i.kind = Kind::Text; break;
    // Numbers stored as digits become Bcd, so they keep their exact decimals. Only N and F without
    // decimals count as whole and may go into an integer field.
    case 'N': case 'F': case 'Y': i.kind = Kind::Bcd; i.whole = f.decimals == 0 && f.type != 'Y'; break;
    case 'D': i.kind = Kind::Date; break;
    case 'L': i.kind = Kind::Bool; break;
    case 'I': case '+': i.kind = Kind::Int; i.whole = true; break;
    case 'O': case 'B':
      // The same letter means different things in different flavours of the format: a memo type
      // holds bytes, otherwise the field is a floating-point number.
      i.kind = IsMemoType(f.type, h.flavour) ? Kind::Bytes : Kind::Float;
      break;
    case '@': case 'T': i.kind = Kind::Timestamp; break;
    case 'G': case 'P': case 'Q': i.kind = Kind::Bytes; break;
    default: break;
  }
  return i;
}

// Does for a Paradox field what DbaseFieldInfo does for a dBase one. The kind must match what
// GetValue returns and SetValue takes, because Convert leaves values of an equal kind untouched.
FieldInfo ParadoxFieldInfo(TField& f) {
  FieldInfo i{f.FieldName(), Kind::Null, false, "Paradox"};
  switch (f.DataType()) {
    case ftString: case ftMemo: case ftFmtMemo: i.kind = Kind::Text; i.typeText = "Paradox Text/Memo"; break;
    case ftSmallint: case ftInteger: case ftAutoInc: i.kind = Kind::Int; i.whole = true; i.typeText = "Paradox Ganzzahl"; break;
    case ftFloat: case ftCurrency: i.kind = Kind::Float; i.typeText = "Paradox Zahl"; break;
    case ftBCD: i.kind = Kind::Bcd; i.typeText = "Paradox BCD"; break;
    case ftDate: i.kind = Kind::Date; i.typeText = "Paradox Datum"; break;
    case ftTime: i.kind = Kind::Time; i.typeText = "Paradox Zeit"; break;
    case ftDateTime: i.kind = Kind::Timestamp; i.typeText = "Paradox Zeitstempel"; break;
    case ftBoolean: i.kind = Kind::Bool; i.typeText = "Paradox Logisch"; break;
    case ftBlob: case ftGraphic: case ftBytes: case ftParadoxOle: i.kind = Kind::Bytes; i.typeText = "Paradox Binär"; break;
    default: break;
  }
  return i;
}

// Whether values of `from` go into a field of `to`.
bool Maps(const FieldInfo& from, const FieldInfo& to) {
  // This comes before the comparison of kinds, since two unknown types would otherwise count as
  // equal and map.
  if (from.kind == Kind::Null || to.kind == Kind::Null) return false;
  if (from.kind == to.kind) return true;
  switch (to.kind) {
    // Judges by the field, not by its values: an N field with 0 decimals may go into an integer
    // field, one with 2 decimals may not, even if all its values happen to be whole.
    case Kind::Int: return from.kind == Kind::Bcd && from.whole;
    case Kind::Float: return from.kind == Kind::Int || from.kind == Kind::Bcd;
    case Kind::Bcd: return from.kind == Kind::Int || from.kind == Kind::Float;
    // A date becomes a time stamp at midnight. The other way is refused, as a date has no room for
    // the time of day.
    case Kind::Timestamp: return from.kind == Kind::Date;
    default: return false;
  }
}

std::string DecimalText(double d) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// `v` (Text in UTF-8) as a value of kind `to`.
Value Convert(const Value& v, Kind to) {
  // Null fits every kind and stays Null, so a blank field arrives blank.
  if (v.IsNull() || v.kind == to) return v;
  switch (to) {
    case Kind::Int: {
      if (v.kind != Kind::Bcd) break;
      int64_t i = 0;
      std::string s = v.s;
      if (const size_t dot = s.find('.'); dot != std::string::npos) {
        // Decimals may be dropped only if they are all zeros: "12.00" becomes 12, while "12.50" is
        // refused rather than rounded.
        if (s.find_first_not_of('0', dot + 1) != std::string::npos) break;
        s.resize(dot);
      }
      // from_chars does not accept a leading plus, so it is skipped. A number beyond int64_t comes
      // back with an error code and is refused as well.
      const auto r = std::from_chars(s.data() + (s[0] == '+'), s.data() + s.size(), i);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) break;
      return Value::Int(i);
    }
    case Kind::Float:
      if (v.kind == Kind::Int) return Value::Float(double(v.i));
      if (v.kind == Kind::Bcd) return Value::Float(std::strtod(v.s.c_str(), nullptr));
      break;
    case Kind::Bcd:
      if (v.kind == Kind::Int) return Value::Bcd(std::to_string(v.i));
      if (v.kind == Kind::Float && std::isfinite(v.d)) return Value::Bcd(DecimalText(v.d));
      break;
    case Kind::Timestamp:
      // The day number times the milliseconds of a day gives midnight, in the unit that time
      // stamps use.
      if (v.kind == Kind::Date) return Value::Timestamp(double(v.i) * double(kMsPerDay));
      break;
    default: break;
  }
  throw EDBEngineError(dbierr::kInvalidValue, "Der Wert passt nicht zum Feldtyp.");
}

// The records of the second table, as values (Text in UTF-8).
class Source {
 public:
  virtual ~Source() = default;
  const std::vector<FieldInfo>& Fields() const { return fields_; }
  // The number of records that ForEach will hand out, used as the total for the progress display.
  virtual uint32_t Count() = 0;
  // Calls `each` with the values of every record, in order.
  virtual void ForEach(const std::function<void(uint32_t n, const std::vector<Value>&)>& each) = 0;

 protected:
  std::vector<FieldInfo> fields_;
};

// Reads a dBase table through its record buffers. fields_ keeps one entry for each table field, at
// the same index, because ForEach passes that index to FieldValue.
class DbaseSource : public Source {
 public:
  explicit DbaseSource(const std::string& path) : t_(path, OpenMode::SharedReadOnly) {
    // The null-flags field gets a placeholder of Kind::Null instead of being left out; without it
    // the indexes of later fields would shift.
    for (const DbfField& f : t_.Fields())
      if (&f - t_.Fields().data() != t_.Header().nullFlagsField) fields_.push_back(DbaseFieldInfo(t_.Header(), f));
      else fields_.push_back({f.name, Kind::Null, false, "_NullFlags"});
  }
  uint32_t Count() override {
    uint32_t n = 0;
    // Records are numbered from 1, and those marked deleted add 0.
    for (uint32_t r = 1; r <= t_.RecordCount(); ++r) n += !DbfTable::Deleted(t_.Record(r));
    return n;
  }
  void ForEach(const std::function<void(uint32_t, const std::vector<Value>&)>& each) override {
    std::vector<Value> values(fields_.size());
    // n counts only the records handed out: if record 1 is marked deleted, record 2 is reported as
    // number 1.
    uint32_t n = 0;
    for (uint32_t r = 1; r <= t_.RecordCount(); ++r) {
      const uint8_t* rec = t_.Record(r);
      if (DbfTable::Deleted(rec)) continue;
      for (size_t i = 0; i < fields_.size(); ++i) {
        // The entry stays a default Value. No target field is mapped to it, so it is not looked at
        // later.
        if (fields_[i].kind == Kind::Null) continue;
        values[i] = t_.FieldValue(t_.Record(r), int(i));
        // The table delivers text in its own code page, while the consumers expect UTF-8.
        if (values[i].kind == Kind::Text) values[i].s = t_.Cp().ToUtf8(values[i].s);
      }
      each(++n, values);
    }
  }

 private:
  DbfTable t_;
};

class ParadoxSource : public Source {
 public:
  explicit ParadoxSource(const std::string& path) : t_("Table2") {
    t_.SetTableName(path);
    t_.Open();
    for (int i = 0; i < t_.FieldCount(); ++i) fields_.push_back(ParadoxFieldInfo(t_.Fields(i)));
  }
  ~ParadoxSource() override { t_.Close(); }
  // The count is signed, and a negative one would turn into a huge number when made unsigned.
  uint32_t Count() override { return uint32_t(std::max(0, t_.RecordCount())); }
  void ForEach(const std::function<void(uint32_t, const std::vector<Value>&)>& each) override {
    std::vector<Value> values(fields_.size());
    uint32_t n = 0;
    // First goes back to the start on each call, which the merge relies on because it walks the
    // source twice.
    for (t_.First(); !t_.Eof(); t_.Next()) {
      for (size_t i = 0; i < fields_.size(); ++i)
        values[i] = fields_[i].kind == Kind::Null ? Value() : t_.Fields(int(i)).GetValue();
      each(++n, values);
    }
  }

 private:
  TTable t_;
};

// The main table: the fields values go to, a check of a record's values
// that writes nothing, and the append.
class Target {
 public:
  virtual ~Target() = default;
  const std::vector<FieldInfo>& Fields() const { return fields_; }
  // Whether field `i` is numbered by the table (never set by the merge).
  virtual bool Numbered(int i) const = 0;
  // `values[k]` for field `map[k]` (-1: none); raises when one does not fit.
  virtual void Check(const std::vector<int>& map, const std::vector<Value>& values) = 0;
  // To be called only once all records have passed Check; fields that map does not name are left
  // as a new record has them.
  virtual void Append(const std::vector<int>& map, const std::vector<Value>& values) = 0;
  // Ends the merge: closes the table and returns its record count, so no Append may follow.
  virtual uint32_t Finish() = 0;

 protected:
  std::vector<FieldInfo> fields_;
};

class DbaseTarget : public Target {
 public:
  explicit DbaseTarget(const std::string& path) : t_(path, OpenMode::Shared) {
    t_.CheckWritable();
    for (const DbfField& f : t_.Fields())
      if (&f - t_.Fields().data() != t_.Header().nullFlagsField) fields_.push_back(DbaseFieldInfo(t_.Header(), f));
      else fields_.push_back({f.name, Kind::Null, false, "_NullFlags"});
    // Check encodes into this buffer and never hands it to the table. What earlier values left in
    // it does not matter, as Append starts from a blank record of its own.
    scratch_ = t_.BlankRecord();
  }
  bool Numbered(int i) const override { return t_.Fields()[size_t(i)].type == '+'; }
  void Check(const std::vector<int>& map, const std::vector<Value>& values) override {
    for (size_t k = 0; k < map.size(); ++k) {
      if (map[k] < 0) continue;
      // Converts even for memo fields, since the kind and the code page can refuse a value there
      // too; only the test of its length is skipped for them.
      const Value v = Native(map[k], values[k]);
      if (IsMemoType(t_.Fields()[size_t(map[k])].type, t_.Header().flavour)) continue;  // any length fits
      EncodeValue(t_.Header(), map[k], v, scratch_.data());
    }
  }
  void Append(const std::vector<int>& map, const std::vector<Value>& values) override {
    // Starts from a blank record, so fields without a partner in the source stay blank.
    Bytes rec = t_.BlankRecord();
    for (size_t k = 0; k < map.size(); ++k)
      if (map[k] >= 0) t_.SetValue(rec, map[k], Native(map[k], values[k]));
    t_.Append(std::move(rec));
  }
  uint32_t Finish() override {
    t_.Flush();
    uint32_t n = 0;
    // Counts what is not marked deleted, including records that were there before the merge. This
    // needs the table still open, so Close comes after it.
    for (uint32_t r = 1; r <= t_.RecordCount(); ++r) n += !DbfTable::Deleted(t_.Record(r));
    t_.Close();
    return n;
  }

 private:
  // Gives the value in the form that the table stores: first the field's kind, then text in the
  // table's code page. CanEncode is asked first, so that an unknown character raises an error with
  // a clear message.
  Value Native(int field, const Value& v) {
    Value out = Convert(v, fields_[size_t(field)].kind);
    if (out.kind == Kind::Text) {
      if (!t_.Cp().CanEncode(out.s))
        throw EDBEngineError(dbierr::kInvalidValue, "Der Text enthält Zeichen, die die Codepage der Tabelle nicht kennt.");
      out.s = t_.Cp().FromUtf8(out.s);
    }
    return out;
  }
  DbfTable t_;
  Bytes scratch_;
};

class ParadoxTarget : public Target {
 public:
  explicit ParadoxTarget(const std::string& path) : t_("Table1") {
    t_.SetTableName(path);
    t_.Open();
    for (int i = 0; i < t_.FieldCount(); ++i) {
      fields_.push_back(ParadoxFieldInfo(t_.Fields(i)));
      // Remembered here because both automatic and plain integers have Kind::Int in FieldInfo,
      // which cannot tell them apart.
      autoInc_.push_back(t_.Fields(i).DataType() == ftAutoInc);
    }
  }
  ~ParadoxTarget() override {
    try {
      // Drops a record that a failed Append left half filled. After Finish the table is no longer
      // active and this is skipped. Exceptions are swallowed because one leaving a destructor
      // would end the program.
      if (t_.Active()) t_.Cancel();
      t_.Close();
    } catch (const std::exception&) {
    }
  }
  bool Numbered(int i) const override { return autoInc_[size_t(i)]; }
  void Check(const std::vector<int>& map, const std::vector<Value>& values) override {
    // Tries the values on a new record that is never posted. Cancel runs on both ways out, so the
    // next Check or Append does not find this record still open.
    t_.Append();
    try {
      Set(map, values);
    } catch (...) {
      t_.Cancel();
      throw;
    }
    t_.Cancel();
  }
  void Append(const std::vector<int>& map, const std::vector<Value>& values) override {
    t_.Append();
    Set(map, values);
    t_.Post();
  }
  uint32_t Finish() override {
    const uint32_t n = uint32_t(std::max(0, t_.RecordCount()));
    t_.Close();
    return n;
  }

 private:
  void Set(const std::vector<int>& map, const std::vector<Value>& values) {
    for (size_t k = 0; k < map.size(); ++k) {
      if (map[k] < 0) continue;
      TField& f = t_.Fields(map[k]);
      const Value v = Convert(values[k], fields_[size_t(map[k])].kind);
      if (v.kind == Kind::Text && f.DataType() == ftString) {
        if (!t_.Handle()->Cp().CanEncode(v.s))
          throw EDBEngineError(dbierr::kInvalidValue, "Der Text enthält Zeichen, die die Codepage der Tabelle nicht kennt.");
        // An Alpha field's size is in bytes of the table's code page, so the UTF-8 length would
        // refuse text with umlauts that does fit.
        const size_t bytes = t_.Handle()->Cp().FromUtf8(v.s).size();
        if (bytes > size_t(f.Size()))
          throw EDBEngineError(dbierr::kInvalidValue, "Der Text ist " + std::to_string(bytes) + " Zeichen lang, das Feld nur " +
                                                          std::to_string(f.Size()) + ".");
      }
      f.SetValue(v);
    }
  }
  TTable t_;
  std::vector<bool> autoInc_;
};

}  // namespace

uint32_t MergeWithDbase(const std::string& mainPath, const std::string& secondPath, ProgressSink& progress) {
  // Tested before either table is opened.
  if (SameTableName(mainPath, secondPath))
    Fail(dbierr::kInvalidParam, secondPath, "Die Haupttabelle kann nicht mit sich selbst zusammengeführt werden.");
  std::unique_ptr<Source> source;
  if (IsDbaseTablePath(secondPath)) source = std::make_unique<DbaseSource>(secondPath);
  else source = std::make_unique<ParadoxSource>(secondPath);
  std::unique_ptr<Target> target;
  if (IsDbaseTablePath(mainPath)) {
    CheckDbaseFamilyWrite(mainPath, false);
    target = std::make_unique<DbaseTarget>(mainPath);
  } else {
    target = std::make_unique<ParadoxTarget>(mainPath);
  }
  // Fields by name; a pair whose types do not map refuses the merge.
  std::vector<int> map(source->Fields().size(), -1);
  std::string refused;
  for (size_t k = 0; k < source->Fields().size(); ++k) {
    const FieldInfo& from = source->Fields()[k];
    for (size_t i = 0; i < target->Fields().size(); ++i) {
      const FieldInfo& to = target->Fields()[i];
      if (Upper(to.name) != Upper(from.name) || from.kind == Kind::Null || to.kind == Kind::Null) continue;
      // map[k] stays -1, so the source's numbers are dropped and the table assigns its own. This
      // comes before the type test, so such a pair cannot refuse the merge.
      if (target->Numbered(int(i))) break;
      if (!Maps(from, to)) {
        // Collects the pairs instead of stopping at the first, so that one message names them all.
        refused += "\n  " + from.name + " (" + from.typeText + ") -> " + to.name + " (" + to.typeText + ")";
        break;
      }
      map[k] = int(i);
      break;
    }
  }
  if (!refused.empty())
    Fail(dbierr::kInvalidFieldType, mainPath,
         "Die Tabellen werden nicht zusammengeführt: diese Felder haben Typen, die nicht zueinander passen:" + refused);
  // Every value is checked before the first write.
  const uint32_t count = source->Count();
  source->ForEach([&](uint32_t n, const std::vector<Value>& values) {
    try {
      target->Check(map, values);
    } catch (const EDBEngineError& e) {
      std::string field;
      for (size_t k = 0; k < map.size(); ++k) {
        if (map[k] < 0) continue;
        try {
          // The failed check does not say which field was at fault, so each mapped field is tried
          // alone, with a map of one entry, until one fails.
          target->Check(std::vector<int>{map[k]}, std::vector<Value>{values[k]});
        } catch (const EDBEngineError&) {
          field = source->Fields()[k].name;
          break;
        }
      }
      // The field is named only if it was found and the message does not already begin with "Feld
      // ". Fail raises, which ends the pass at the first record that does not fit.
      Fail(dbierr::kInvalidValue, secondPath,
           "Die Tabellen werden nicht zusammengeführt: Datensatz " + std::to_string(n) +
               (field.empty() || std::string(e.what()).rfind("Feld ", 0) == 0 ? std::string() : ", Feld " + field) + ": " +
               e.what());
    }
  });
  // The same walk and the same map as in the check, this time writing.
  source->ForEach([&](uint32_t n, const std::vector<Value>& values) {
    ShowRecordProgress(progress, int(n), int(count));
    target->Append(map, values);
  });
  const uint32_t total = target->Finish();
  progress.SetText("fertig ->" + std::to_string(total) + " Datensätze enthalten");
  progress.SetPosition(0);
  return total;
}

}  // namespace kwt
