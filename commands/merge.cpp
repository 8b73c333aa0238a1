#include "commands/merge.h"

#include <vector>

#include "commands/dbase_merge.h"
#include "commands/dbase_table_ops.h"
#include "commands/rewrite_guard.h"
#include "commands/same_table.h"
#include "engine/errors.h"
#include "engine/paradox/family_swap.h"

namespace kwt {

namespace {

// How a field of the second table reaches its namesake in the main table.
enum class Route {
  kValue,          // the value itself (TField::Assign)
  kFormattedText,  // a formatted memo's text, as text
  kText,           // the value's text, set as text
};

struct FieldPair {
  int from = 0;
  int to = 0;
  Route route = Route::kText;
  bool textSource = false;  // the second table's field holds text
};

// Types whose values pass from one to the other without a change of kind.
int ValueGroup(TFieldType t) {
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: return 1;
    case ftFloat:
    case ftCurrency: return 2;
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle: return 3;  // stored bytes, unchanged
    default: return 0;
  }
}

Route RouteOf(const TField& from, const TField& to) {
  const TFieldType s = from.DataType(), t = to.DataType();
  if (s == ftFmtMemo && (t == ftMemo || t == ftString)) return Route::kFormattedText;
  if (s == t) {
    // A longer Alpha text or Bytes value is cut to the target's length, as
    // the text route does it.
    if ((t == ftString || t == ftBytes) && to.Size() < from.Size()) return Route::kText;
    return Route::kValue;
  }
  const int group = ValueGroup(s);
  return group != 0 && group == ValueGroup(t) ? Route::kValue : Route::kText;
}

// Pairs the fields of `table2` with the fields of the same name in `table1`;
// auto-increment fields of `table1` are numbered by the engine and get none.
std::vector<FieldPair> PairFields(TTable& table1, TTable& table2) {
  std::vector<FieldPair> pairs;
  for (int i = 0; i < table2.FieldCount(); ++i) {
    TField& from = table2.Fields(i);
    TField* to = table1.FindField(from.FieldName());
    if (!to || to->DataType() == ftAutoInc) continue;
    const TFieldType s = from.DataType();
    pairs.push_back({i, to->Index(), RouteOf(from, *to), s == ftString || s == ftMemo || s == ftFmtMemo});
  }
  return pairs;
}

// Whether a failure to set one value means only that this value does not
// convert to the target field: a text that does not parse as the target's
// type, a value beyond its range, binary content that is no text. Then the
// field stays empty. Anything else (a BLOB that cannot be read, text that
// the main table's code page cannot hold, I/O) stops the merge.
bool OnlyThisValue(const EDBEngineError& e, const FieldPair& p) {
  if (e.Code() == dbierr::kInvalidValue) return true;
  return e.Code() == dbierr::kCharNotInCodepage && !p.textSource;
}

void CopyField(TField& from, TField& to, const FieldPair& p) {
  // Reading the second table's value is not part of the conversion: its
  // failures stop the merge.
  std::string text;
  if (p.route == Route::kText) text = from.AsString();
  else if (p.route == Route::kFormattedText) text = FormattedMemoText(from.AsBlob());
  try {
    if (p.route == Route::kValue)
      to.Assign(from);
    else
      to.SetAsString(text);
  } catch (const EDBEngineError& e) {
    if (!OnlyThisValue(e, p)) throw;
    // This field keeps its empty value; the next field follows.
  }
}

std::string StoppedAfter(int appended) {
  if (appended == 0) return "Zusammenführung abgebrochen, bevor ein Datensatz angefügt wurde.";
  if (appended == 1) return "Zusammenführung abgebrochen nach 1 angefügten Datensatz.";
  return "Zusammenführung abgebrochen nach " + std::to_string(appended) + " angefügten Datensätzen.";
}

}  // namespace

void OpenMainTable(TTable& table1, const std::string& mainPath) {
  FinishInterruptedReplace(mainPath);
  table1.Close();
  table1.SetTableName(mainPath);
  // A dBase main table is opened and checked by the merge itself.
  if (IsDbaseTablePath(mainPath)) {
    FinishKilledDbaseWriters(mainPath);
    return;
  }
  // Records go into a table only when its structure is sound.
  OpenForRewrite(table1, {.blobs = false, .indexes = true});
}

void MergeInto(TTable& table1, TTable& table2, const std::string& secondPath, ProgressSink& progress) {
  // The main table is no second table: its records would be appended to
  // itself, each once more, under new numbers.
  if (SameTableFile(table1.FullPath(), secondPath))
    RaiseEngine(dbierr::kInvalidParam, "Datei: " + secondPath +
                                           "\nDie 2. Tabelle ist die Haupttabelle selbst; eine Tabelle wird nicht mit "
                                           "sich selbst zusammengeführt.");
  FinishInterruptedReplace(secondPath);
  table2.Close();
  // Either table a dBase table: merged by field name, across the formats.
  if (IsDbaseTablePath(table1.FullPath()) || IsDbaseTablePath(secondPath)) {
    const std::string mainPath = table1.FullPath();
    table1.Close();
    const uint32_t total = MergeWithDbase(mainPath, secondPath, progress);
    progress.SetText("fertig ->" + std::to_string(total) + " Datensätze enthalten");
    progress.SetPosition(0);
    return;
  }
  table2.SetTableName(secondPath);
  // Every record of the second table and each of its BLOBs can be read, or
  // nothing is appended.
  OpenForRewrite(table2, {.blobs = true, .indexes = false},
                 [&](int percent) { ShowCheckProgress(progress, percent); });
  const std::vector<FieldPair> pairs = PairFields(table1, table2);
  int appended = 0;
  try {
    table2.First();
    while (!table2.Eof()) {
      table1.Append();
      ShowRecordProgress(progress, table2.RecNo(), table2.RecordCount());
      table1.Insert();  // discards the untouched appended record
      for (const FieldPair& p : pairs) CopyField(table2.Fields(p.from), table1.Fields(p.to), p);
      table1.Post();
      ++appended;
      table2.Next();
    }
  } catch (const EDBEngineError& e) {
    // The records appended so far stay in the main table.
    throw EDBEngineError(e.Code(), std::string(e.what()) + "\n" + StoppedAfter(appended));
  } catch (const EFileError& e) {
    throw EFileError(std::string(e.what()) + "\n" + StoppedAfter(appended));
  }
  progress.SetText("fertig ->" + std::to_string(table1.RecordCount()) + " Datensätze enthalten");
  table1.Close();
  progress.SetPosition(0);
}

}  // namespace kwt
