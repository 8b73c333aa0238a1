/*
 * Turns an open Paradox table into a TableModel and fetches its values for export. ReadTableModel
 * builds the columns first, because the primary key, indexes and foreign keys refer to them by
 * position. Index fields are then matched by name, and the .VAL rules by field position. Foreign
 * keys get only the master's file name here; `master` stays -1. ColumnValue works on the current
 * record and needs only a Column from the model.
 */
#include "export/table_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/dataset/secondary_index_info.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/table.h"
#include "engine/text/codepage.h"
#include "export/val_rules.h"
#include "grid/rtf_reader.h"

namespace kwt::exporting {

namespace {

// The cast is needed because tolower is undefined for negative values. In the "C" locale only A to
// Z change, and the bytes of UTF-8 umlauts stay intact.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Empty parts are kept: "A;B" gives "A" and "B", "A;" gives "A" and "", and an empty string gives
// one empty part.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= s.size()) {
    const size_t to = s.find(';', from);
    parts.push_back(s.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  return parts;
}

bool Ordered(ColumnKind k) {
  return k == ColumnKind::Real || k == ColumnKind::Numeric || k == ColumnKind::Integer || k == ColumnKind::Date ||
         k == ColumnKind::Time || k == ColumnKind::Timestamp;
}

}  // namespace

ColumnKind KindOf(TFieldType type) {
  switch (type) {
    case ftFloat:
    case ftCurrency: return ColumnKind::Real;
    case ftBCD: return ColumnKind::Numeric;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: return ColumnKind::Integer;
    case ftDate: return ColumnKind::Date;
    case ftTime: return ColumnKind::Time;
    case ftDateTime: return ColumnKind::Timestamp;
    case ftBoolean: return ColumnKind::Boolean;
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftBytes: return ColumnKind::Blob;
    default: return ColumnKind::Text;
  }
}

TableModel ReadTableModel(TTable& t, const std::string& name, std::vector<std::string>& warnings) {
  TableModel m;
  m.path = t.FullPath();
  m.name = name;
  Table& table = *t.Handle();
  const std::vector<FieldDesc>& fields = table.Fields();
  for (int i = 0; i < t.FieldCount(); ++i) {
    Column c;
    c.name = t.FieldNameUtf8(i);
    c.field = i;
    c.type = t.Fields(i).DataType();
    c.kind = KindOf(c.type);
    if (c.type == ftString) c.textLength = fields[size_t(i)].size;
    m.columns.push_back(std::move(c));
  }
  // Paradox keys are the leading fields: a key field count of 2 gives columns 0 and 1, a count of
  // 0 no primary key.
  for (int i = 0; i < table.KeyFieldCount() && i < int(m.columns.size()); ++i) m.primaryKey.push_back(i);

  const auto columnNamed = [&](const std::string& n) {
    for (size_t i = 0; i < m.columns.size(); ++i)
      if (Lower(m.columns[i].name) == Lower(n)) return int(i);
    return -1;
  };
  for (const SecondaryIndexInfo& s : ReadSecondaryIndexes(table)) {
    if (!s.problem.empty()) {
      warnings.push_back("der Index " + s.name + " ist nicht lesbar und wird nicht übertragen (" + s.problem + ")");
      continue;
    }
    IndexModel ix;
    ix.name = s.name;
    ix.unique = (s.options & ixUnique) != 0;
    const std::vector<std::string> desc = Split(s.descFields);
    bool ok = true;
    // One unknown field drops the whole index. With fewer columns it would be a different index,
    // and a unique one would forbid more than before.
    for (const std::string& f : Split(s.fields)) {
      const int col = columnNamed(f);
      if (col < 0) {
        ok = false;
        break;
      }
      ix.columns.push_back(col);
      // Without `descFields` the option applies to all columns. For fields "A;B", `descFields` "B"
      // gives false, true; an empty one gives true, true. The string is tested because Split never
      // returns an empty list.
      const bool d = (s.options & ixDescending) != 0 &&
                     (s.descFields.empty() || std::find(desc.begin(), desc.end(), f) != desc.end());
      ix.descending.push_back(d);
    }
    if (ok && !ix.columns.empty()) m.indexes.push_back(std::move(ix));
  }

  // When `problem` is set, the field rules are all defaults and the loops below add nothing.
  const TableRules rules = ReadTableRules(table);
  if (!rules.problem.empty()) warnings.push_back(rules.problem + "; sie werden nicht übertragen");
  for (size_t i = 0; i < m.columns.size() && i < rules.fields.size(); ++i) {
    Column& c = m.columns[i];
    const FieldRules& r = rules.fields[i];
    c.notNull = r.required;
    if (Ordered(c.kind)) {
      c.minimum = r.minimum;
      c.maximum = r.maximum;
    }
    if (c.kind != ColumnKind::Blob) c.defaultValue = r.defaultValue;
    // A lookup becomes a foreign key of this single column; `masterColumns` stays empty, which
    // marks it as a lookup.
    if (!r.lookupTable.empty()) {
      ForeignKeyModel fk;
      fk.name = c.name;
      fk.columns = {int(i)};
      fk.masterFile = r.lookupTable;
      m.foreignKeys.push_back(std::move(fk));
    }
  }
  for (const IntegrityRule& r : rules.integrity) {
    ForeignKeyModel fk;
    fk.name = r.name;
    fk.columns = r.fields;
    fk.masterFile = r.masterTable;
    fk.masterColumns = r.masterFields;
    m.foreignKeys.push_back(std::move(fk));
  }
  return m;
}

Value ColumnValue(TTable& t, const Column& c) {
  TField& f = t.Fields(c.field);
  switch (c.type) {
    case ftFmtMemo: {
      const std::string stored = f.AsBlob();
      if (stored.empty()) return Value::Null();
      std::string text = FormattedMemoText(stored);
      // The extracted text only serves to recognize RTF by its prefix; the RTF reader gets the
      // stored bytes and their code page.
      if (text.rfind("{\\rtf", 0) == 0) text = RtfToPlainText(stored, kAnsiCodepage).text;
      return Value::Text(std::move(text));
    }
    case ftGraphic: {
      Value v = f.GetValue();
      if (!v.IsNull()) v.s = GraphicContent(v.s);
      return v;
    }
    case ftDateTime: {
      // A stored time stamp that is no number of milliseconds (damage) is blank.
      const Value v = f.GetValue();
      // The negated comparison also catches NaN: NaN < 9.0e15 is false, so the value becomes
      // blank. A plain >= would let it through.
      if (!v.IsNull() && !(std::fabs(v.d) < 9.0e15)) return Value::Null();
      return v;
    }
    default: return f.GetValue();
  }
}

}  // namespace kwt::exporting
