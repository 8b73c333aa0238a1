/*
 * Reads a table's records once, notes which constraints of its model they break, then relaxes the
 * model to fit. CheckData fetches the needed columns through ColumnValue, sets flags per column,
 * and has AppendKeyPart turn index and foreign key values into byte strings, so that hash sets can
 * find duplicates whatever the types. The model is changed only after the last record, so an
 * exception while reading leaves it as it was. The sets returned in DataFacts can be compared
 * between tables because one function encodes both sides.
 */
#include "export/data_check.h"

#include <cmath>
#include <cstring>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/structure_check.h"

namespace kwt::exporting {

namespace {

// A number to compare with a minimum or maximum.
double Number(const Value& v) {
  // Text, booleans and bytes all count as 0, so a limit on such a column is never found broken
  // here.
  switch (v.kind) {
    case Value::Kind::Int:
    case Value::Kind::Date:
    case Value::Kind::Time: return double(v.i);
    case Value::Kind::Float:
    case Value::Kind::Timestamp: return v.d;
    case Value::Kind::Bcd: return std::strtod(v.s.c_str(), nullptr);
    default: return 0;
  }
}

void AppendBytes(std::string& key, const void* p, size_t n) { key.append(static_cast<const char*>(p), n); }

struct IndexCheck {
  std::vector<int> columns;
  // Encoded keys met so far; emptied once a duplicate is found.
  std::unordered_set<std::string> seen;
  bool broken = false;
  // Matters for the primary key alone: a unique index may hold blanks.
  bool anyBlank = false;
};

std::string ColumnList(const TableModel& m, const std::vector<int>& cols) {
  std::string s;
  for (int c : cols) s += (s.empty() ? "" : ", ") + m.columns[size_t(c)].name;
  return s;
}

}  // namespace

// Each part starts with its kind and has a fixed width or a length before it, so the parts of a
// composite key cannot run together: ("ab", "c") and ("a", "bc") give different bytes. Numbers go
// in as they lie in memory, so keys are for comparing within one run, not for storing.
void AppendKeyPart(std::string& key, const Value& v) {
  key += char('0' + int(v.kind));
  switch (v.kind) {
    case Value::Kind::Null: break;
    case Value::Kind::Int:
    case Value::Kind::Date:
    case Value::Kind::Time: AppendBytes(key, &v.i, sizeof v.i); break;
    case Value::Kind::Bool: key += v.b ? '1' : '0'; break;
    case Value::Kind::Float:
    case Value::Kind::Timestamp: {
      const double d = v.d == 0 ? 0.0 : v.d;
      AppendBytes(key, &d, sizeof d);
      break;
    }
    case Value::Kind::Bcd: {
      // The same number with more or fewer trailing zeros.
      std::string s = v.s;
      // "12.50" becomes "12.5" and "3.00" becomes "3"; "100" has no point and keeps its zeros.
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
      }
      // "-0.00" has been cut to "-0" by now.
      if (s == "-0") s = "0";
      const uint32_t n = uint32_t(s.size());
      AppendBytes(key, &n, sizeof n);
      key += s;
      break;
    }
    case Value::Kind::Text:
    case Value::Kind::Bytes: {
      const uint32_t n = uint32_t(v.s.size());
      AppendBytes(key, &n, sizeof n);
      key += v.s;
      break;
    }
  }
}

DataFacts CheckData(TTable& t, TableModel& m, bool keepKeys, std::vector<std::string>& warnings) {
  DataFacts facts;
  // Sized before the early return below, so the caller can index it by foreign key even when no
  // record was read.
  facts.foreignValues.resize(m.foreignKeys.size());
  const size_t nc = m.columns.size();
  std::vector<bool> blank(nc, false), belowMin(nc, false), aboveMax(nc, false);
  std::vector<IndexCheck> indexes;
  // The primary key first, then the unique indexes.
  if (!m.primaryKey.empty()) indexes.push_back({m.primaryKey, {}, false, false});
  for (const IndexModel& ix : m.indexes)
    if (ix.unique) indexes.push_back({ix.columns, {}, false, false});
  // Which columns the checks read at all.
  std::vector<bool> needed(nc, false);
  for (size_t c = 0; c < nc; ++c) {
    const Column& col = m.columns[c];
    needed[c] = col.notNull || col.minimum || col.maximum;
  }
  for (const IndexCheck& ix : indexes)
    for (int c : ix.columns) needed[size_t(c)] = true;
  for (const ForeignKeyModel& fk : m.foreignKeys)
    for (int c : fk.columns) needed[size_t(c)] = true;
  bool any = false;
  for (bool b : needed) any = any || b;
  // With nothing to check, the records are not read at all.
  if (!any) return facts;

  std::vector<Value> values(nc);
  std::string key;
  for (t.First(); !t.Eof(); t.Next()) {
    for (size_t c = 0; c < nc; ++c) {
      if (!needed[c]) continue;
      const Column& col = m.columns[c];
      try {
        values[c] = ColumnValue(t, col);
      } catch (const EDBEngineError& e) {
        // Only damage counts as a blank; other engine errors end the check.
        if (!IsDamageCode(e.Code())) throw;
        values[c] = Value::Null();
      }
      const Value& v = values[c];
      if (v.IsNull()) {
        blank[c] = true;
        continue;
      }
      // A value equal to the limit passes, as it does in the >= and <= of the CHECK.
      if (col.minimum && Number(v) < Number(*col.minimum)) belowMin[c] = true;
      if (col.maximum && Number(v) > Number(*col.maximum)) aboveMax[c] = true;
    }
    for (size_t i = 0; i < indexes.size(); ++i) {
      IndexCheck& ix = indexes[i];
      if (ix.broken) continue;
      key.clear();
      bool hasBlank = false;
      for (int c : ix.columns) {
        hasBlank = hasBlank || values[size_t(c)].IsNull();
        AppendKeyPart(key, values[size_t(c)]);
      }
      if (hasBlank) {
        ix.anyBlank = true;
        continue;  // SQL does not compare blanks in a unique index
      }
      // insert reports false for a key already present. One duplicate settles the matter, so the
      // set's contents are dropped and later records skip this index.
      if (!ix.seen.insert(key).second) {
        ix.broken = true;
        ix.seen.clear();
      }
    }
    for (size_t k = 0; k < m.foreignKeys.size(); ++k) {
      key.clear();
      bool hasBlank = false;
      for (int c : m.foreignKeys[k].columns) {
        hasBlank = hasBlank || values[size_t(c)].IsNull();
        AppendKeyPart(key, values[size_t(c)]);
      }
      // A foreign key with a blank part is not enforced by SQL, so it needs no master.
      if (!hasBlank) facts.foreignValues[k].insert(key);
    }
  }

  for (size_t c = 0; c < nc; ++c) {
    Column& col = m.columns[c];
    if (col.notNull && blank[c]) {
      warnings.push_back("Feld " + col.name + ": Pflichtfeld, aber nicht in jedem Datensatz gefüllt; ohne NOT NULL");
      col.notNull = false;
    }
    if (col.minimum && belowMin[c]) {
      warnings.push_back("Feld " + col.name + ": Werte unter dem Minimum; ohne diese Prüfung");
      col.minimum.reset();
    }
    if (col.maximum && aboveMax[c]) {
      warnings.push_back("Feld " + col.name + ": Werte über dem Maximum; ohne diese Prüfung");
      col.maximum.reset();
    }
  }
  // The unique indexes' checks follow the primary key's.
  size_t next = m.primaryKey.empty() ? 0 : 1;
  // Walks the indexes in the order in which their checks were added; next moves on for unique ones
  // only. This has to run before the key's replacement index is put in front, which would shift
  // the pairing.
  for (IndexModel& ix : m.indexes) {
    if (!ix.unique) continue;
    if (indexes[next++].broken) {
      warnings.push_back("der eindeutige Index " + ix.name + " hat doppelte Werte in den Daten; als einfacher Index");
      ix.unique = false;
    }
  }
  if (!m.primaryKey.empty()) {
    IndexCheck& pk = indexes[0];
    if (pk.broken || pk.anyBlank) {
      warnings.push_back("der Schlüssel (" + ColumnList(m, m.primaryKey) + ") " +
                         (pk.broken ? "kommt in den Daten mehrfach vor; ohne PRIMARY KEY, mit einem einfachen Index"
                                    : "ist in manchen Datensätzen leer; statt PRIMARY KEY ein eindeutiger Index"));
      // Keys 1, 2, blank give a unique index; keys 1, 1, 2 give a plain one.
      m.indexes.insert(m.indexes.begin(), IndexModel{"Schluessel", m.primaryKey,
                                                     std::vector<bool>(m.primaryKey.size(), false), !pk.broken});
      // With no primary key left, foreign keys that point to this table are dropped later by the
      // caller.
      m.primaryKey.clear();
    } else if (keepKeys) {
      facts.primaryKeys = std::move(pk.seen);
    }
  }
  return facts;
}

}  // namespace kwt::exporting
