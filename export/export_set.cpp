/*
 * Turns a table or folder into models whose constraints the data satisfy, and later streams the
 * records. PrepareExport works in phases that build on each other: read the models, make names
 * unique, match masters by file name, check the data, decide the foreign keys, sort. Until the
 * sort, ForeignKeyModel::master is an index into the entries, with a negative value for no foreign
 * key; DependencyOrder renumbers it, so nothing may reorder the entries earlier. ForEachRecord
 * opens the table anew for each call, and IndexNames gives names by position in the finished
 * models.
 */
#include "export/export_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/structure_check.h"
#include "export/data_check.h"

namespace kwt::exporting {

namespace fs = std::filesystem;

namespace {

// The cast keeps bytes above 127 from reaching tolower as negative numbers, which is undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Engine messages can span lines, as the one raised in TablesIn does; a warning has to stay on
// one.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

std::vector<std::string> TablesIn(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error code forms of the constructor and of increment end the loop instead of throwing; the
  // check after the loop covers both.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // A separate error code, so that one entry whose type cannot be read is passed over without
    // ending the walk.
    if (it->is_regular_file(e2) && Lower(it->path().extension().string()) == ".db") found.push_back(it->path().string());
  }
  if (ec) RaiseEngine(dbierr::kOsError, "Ordner: " + folder + "\n" + OsReason(ec.value()));
  // A directory is listed in no particular order; sorting makes the table order, and the suffixes
  // given to equal names, repeatable.
  std::sort(found.begin(), found.end());
  if (found.empty()) RaiseEngine(dbierr::kNoSuchTable, "Im Ordner " + folder + " liegt keine Tabelle (.DB)");
  return found;
}

// The file name part of a master named in a .VAL ("C:\DATEN\KUNDEN.DB",
// "kunden.db", "KUNDEN").
std::string MasterFileName(const std::string& stored) {
  std::string name = stored.substr(stored.find_last_of("\\/:") == std::string::npos
                                       ? 0
                                       : stored.find_last_of("\\/:") + 1);
  // A name stored without an extension gets one, so "KUNDEN" and "C:\DATEN\KUNDEN.DB" both end as
  // "kunden.db".
  if (name.find('.') == std::string::npos) name += ".db";
  return Lower(name);
}

// Keeps a table's model and the facts about its data together until the foreign keys are settled.
struct Entry {
  TableModel model;
  DataFacts facts;
};

// Orders the tables so that each master comes before its children (tables
// in a cycle keep their order); remaps the masters' indexes.
std::vector<Entry> DependencyOrder(std::vector<Entry> in) {
  // Passes over the tables until all are placed, taking those whose masters already are. If table
  // 0 has master 2 and table 1 has none, the first pass places 1 and 2, the second 0: the order is
  // 1, 2, 0.
  const size_t n = in.size();
  std::vector<bool> placed(n, false);
  std::vector<size_t> order;
  while (order.size() < n) {
    bool progress = false;
    for (size_t i = 0; i < n; ++i) {
      if (placed[i]) continue;
      bool ready = true;
      // A table that refers to itself does not wait for itself.
      for (const ForeignKeyModel& fk : in[i].model.foreignKeys)
        if (fk.master >= 0 && size_t(fk.master) != i && !placed[size_t(fk.master)]) ready = false;
      if (!ready) continue;
      placed[i] = true;
      order.push_back(i);
      progress = true;
    }
    if (!progress) {
      // A cycle: the first table left goes next.
      for (size_t i = 0; i < n; ++i)
        if (!placed[i]) {
          // Placing one table per stuck pass is enough to guarantee that the loop ends.
          placed[i] = true;
          order.push_back(i);
          break;
        }
    }
  }
  // The inverse of order. For the order 1, 2, 0 it holds 2, 0, 1, so a foreign key with master 2
  // now says 1.
  std::vector<int> newIndex(n);
  for (size_t k = 0; k < n; ++k) newIndex[order[k]] = int(k);
  std::vector<Entry> out;
  for (size_t k = 0; k < n; ++k) {
    out.push_back(std::move(in[order[k]]));
    for (ForeignKeyModel& fk : out.back().model.foreignKeys)
      if (fk.master >= 0) fk.master = newIndex[size_t(fk.master)];
  }
  return out;
}

}  // namespace

std::string UniqueName(const std::string& wanted, std::vector<std::string>& taken, size_t maxBytes) {
  // Shortens to at most max bytes of UTF-8. The byte at the cut is the first one left out; while
  // it continues a character, the cut moves back. "aü" is three bytes, and cut to 2 it gives "a",
  // not half of the "ü".
  const auto cut = [&](std::string s, size_t max) {
    if (s.size() <= max) return s;
    size_t at = max;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return s.substr(0, at);
  };
  const auto free = [&](const std::string& s) {
    return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return Lower(t) == Lower(s); });
  };
  // SQL takes no empty name, so one becomes "_".
  std::string name = cut(wanted.empty() ? "_" : wanted, maxBytes);
  // The suffix counts towards the limit: a taken name of 63 bytes is cut to 61 before "_2" is
  // added. maxBytes must be greater than the suffix length, as the subtraction is unsigned.
  for (int k = 2; !free(name); ++k) {
    // Appended in two steps: GCC 12 at -O3 takes "_" + to_string for an overlapping copy (-Wrestrict).
    std::string suffix = "_";
    suffix += std::to_string(k);
    name = cut(wanted, maxBytes - suffix.size()) + suffix;
  }
  taken.push_back(name);
  return name;
}

ExportSet PrepareExport(const std::string& source, std::ostream& warnings) {
  ExportSet set;
  std::error_code ec;
  // A path that does not exist or cannot be examined counts as a single table, so opening it
  // reports the error.
  const bool folder = fs::is_directory(source, ec);
  const std::vector<std::string> paths = folder ? TablesIn(source) : std::vector<std::string>{source};

  std::vector<Entry> entries;
  std::vector<std::string> tableNames;
  for (const std::string& path : paths) {
    const auto warn = [&](const std::string& text) { warnings << "Warnung: " << path << ": " << text << "\n"; };
    try {
      TTable t("Tabelle");
      t.SetTableName(path);
      t.Open();
      // Damage found here is reported and marks the export incomplete, but the table is still
      // exported.
      for (const StructureFinding& f : FindStructureDamage(*t.Handle(), {.blobs = false, .indexes = false})) {
        warn(f.text);
        set.complete = false;
      }
      std::vector<std::string> notes;
      Entry e;
      e.model = ReadTableModel(t, fs::path(path).stem().string(), notes);
      for (const std::string& n : notes) warn(n);
      t.Close();
      // Names as SQL takes them: unique without regard to case.
      std::vector<std::string> columnNames;
      // The list starts empty for each table, as column names need to differ only within one.
      for (Column& c : e.model.columns) c.name = UniqueName(c.name, columnNames);
      entries.push_back(std::move(e));
    } catch (const EDBEngineError& e) {
      // A table asked for by name must not fail quietly; in a folder, the others still go over.
      if (!folder) throw;
      warn("nicht lesbar, nicht übertragen (" + OneLine(e.what()) + ")");
      set.complete = false;
    } catch (const EFileError& e) {
      if (!folder) throw;
      warn("nicht lesbar, nicht übertragen (" + OneLine(e.what()) + ")");
      set.complete = false;
    }
  }
  // Done after the reading, so a skipped table uses up no name.
  for (Entry& e : entries) e.model.name = UniqueName(e.model.name, tableNames);

  // Which exported table each foreign key names.
  std::vector<bool> isMaster(entries.size(), false);
  for (Entry& e : entries) {
    for (ForeignKeyModel& fk : e.model.foreignKeys) {
      // Only the file name is compared, without folder or case.
      const std::string want = MasterFileName(fk.masterFile);
      for (size_t k = 0; k < entries.size(); ++k)
        if (Lower(fs::path(entries[k].model.path).filename().string()) == want) fk.master = int(k);
      // Has to be known before the data are checked, because CheckData keeps key values just for
      // tables that are masters.
      if (fk.master >= 0) isMaster[size_t(fk.master)] = true;
    }
  }

  // The data, and what they allow.
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    std::vector<std::string> notes;
    try {
      TTable t("Tabelle");
      t.SetTableName(e.model.path);
      t.Open();
      e.facts = CheckData(t, e.model, isMaster[i], notes);
      t.Close();
    } catch (const EDBEngineError& x) {
      // The table stays in the export: ForEachRecord later passes on what can be read.
      notes.push_back("die Daten sind nicht ganz lesbar (" + OneLine(x.what()) + ")");
      set.complete = false;
      // Nothing about the data is known: no constraint they could break.
      e.facts = DataFacts{};
      e.facts.foreignValues.assign(e.model.foreignKeys.size(), {});
      for (ForeignKeyModel& fk : e.model.foreignKeys) fk.master = -1;
      for (Column& c : e.model.columns) {
        c.notNull = false;
        c.minimum.reset();
        c.maximum.reset();
      }
      for (IndexModel& ix : e.model.indexes) ix.unique = false;
      if (!e.model.primaryKey.empty()) {
        // The key's columns keep an index, but not a unique one, since duplicates cannot be ruled
        // out.
        e.model.indexes.insert(e.model.indexes.begin(),
                               IndexModel{"Schluessel", e.model.primaryKey,
                                          std::vector<bool>(e.model.primaryKey.size(), false), false});
        e.model.primaryKey.clear();
      }
    }
    for (const std::string& n : notes) warnings << "Warnung: " << e.model.path << ": " << n << "\n";
  }

  // Foreign keys: to the master's primary key, of the same types, and
  // every value of the child found in the master.
  for (Entry& e : entries) {
    for (size_t k = 0; k < e.model.foreignKeys.size(); ++k) {
      ForeignKeyModel& fk = e.model.foreignKeys[k];
      if (fk.master < 0) continue;
      const Entry& m = entries[size_t(fk.master)];
      // Reports the reason and takes the foreign key out of play; it stays in the model, and the
      // SQL writers skip it by its negative master.
      const auto drop = [&](const std::string& why) {
        warnings << "Warnung: " << e.model.path << ": " << (fk.masterColumns.empty() ? "Nachschlagetabelle " : "Beziehung ")
                 << fk.name << " zu " << m.model.name << ": " << why << "; kein FOREIGN KEY\n";
        fk.master = -1;
      };
      if (fk.masterColumns.empty()) {
        // A table lookup takes the master's first field, which must be its key.
        if (m.model.primaryKey != std::vector<int>{0}) {
          drop("sie hat nicht genau ein Schlüsselfeld");
          continue;
        }
        fk.masterColumns = {0};
      }
      // The order of the columns counts too. A key that CheckData removed is an empty list and
      // fails here.
      if (fk.masterColumns != m.model.primaryKey) {
        drop("die Felder sind nicht der Schlüssel der Haupttabelle");
        continue;
      }
      // The sizes are compared first, which keeps the loop inside both lists. Unequal kinds would
      // also spoil the next test, as an encoded key begins with its value's kind.
      bool sameKinds = fk.columns.size() == fk.masterColumns.size();
      for (size_t c = 0; sameKinds && c < fk.columns.size(); ++c)
        sameKinds = e.model.columns[size_t(fk.columns[c])].kind == m.model.columns[size_t(fk.masterColumns[c])].kind;
      if (!sameKinds) {
        drop("die Feldtypen passen nicht zusammen");
        continue;
      }
      // Holds no values with blank parts, so those never cause a drop.
      const auto& values = e.facts.foreignValues[k];
      if (std::any_of(values.begin(), values.end(),
                      [&](const std::string& v) { return !m.facts.primaryKeys.count(v); })) {
        drop("Werte ohne Gegenstück in der Haupttabelle");
        continue;
      }
    }
  }
  // Comes last, because the indexes in master refer to the old order until here.
  for (Entry& e : DependencyOrder(std::move(entries))) set.tables.push_back(std::move(e.model));
  return set;
}

bool ForEachRecord(const TableModel& m, const std::function<void(const std::vector<Value>&)>& row,
                   std::ostream& warnings) {
  bool complete = true;
  TTable t("Tabelle");
  t.SetTableName(m.path);
  t.Open();
  // One buffer for all records: row must copy whatever it wants to keep after it returns.
  std::vector<Value> values(m.columns.size());
  // Moves to the first or next record and tells whether there is one. Damage while moving ends the
  // table early; the records already passed to row remain.
  const auto step = [&](bool first) {
    try {
      first ? t.First() : t.Next();
      return !t.Eof();
    } catch (const EDBEngineError& e) {
      if (!IsDamageCode(e.Code())) throw;
      complete = false;
      warnings << "Warnung: " << m.path << ": die Datensätze ab hier sind nicht lesbar (" << OneLine(e.what())
               << ")\n";
      return false;
    }
  };
  for (bool more = step(true); more; more = step(false)) {
    for (size_t c = 0; c < m.columns.size(); ++c) {
      try {
        values[c] = ColumnValue(t, m.columns[c]);
      } catch (const EDBEngineError& e) {
        if (!IsDamageCode(e.Code())) throw;
        // Without this the field would repeat the value of the record before.
        values[c] = Value::Null();
        complete = false;
        warnings << "Warnung: " << m.path << ": Datensatz " << t.RecNo() << ", Feld " << m.columns[c].name << ": "
                 << OneLine(e.what()) << "\n";
      }
    }
    row(values);
  }
  t.Close();
  return complete;
}

}  // namespace kwt::exporting

namespace kwt::exporting {

std::vector<std::vector<std::string>> IndexNames(const std::vector<TableModel>& tables) {
  std::vector<std::string> taken;
  // Tables and indexes share one name space in both databases, so every table name is taken before
  // the first index gets its own.
  for (const TableModel& m : tables) taken.push_back(m.name);
  std::vector<std::vector<std::string>> names;
  for (const TableModel& m : tables) {
    // names[t][i] belongs to index i of table t; adding or removing an index afterwards would
    // break the match.
    names.emplace_back();
    for (const IndexModel& ix : m.indexes) names.back().push_back(UniqueName(m.name + "_" + ix.name, taken));
  }
  return names;
}

}  // namespace kwt::exporting
