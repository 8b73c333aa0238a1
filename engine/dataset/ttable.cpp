#include "engine/dataset/ttable.h"

#include "engine/dataset/dataset_rules.h"
#include "engine/dataset/dbase_storage.h"
#include "engine/dataset/paradox_storage.h"
#include "engine/dbase/dbf_create.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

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

using dataset_detail::DefSize;
using dataset_detail::SameName;

// ------------------------------------------------------------------ TTable

TTable::TTable(std::string componentName)
    : name_(std::move(componentName)), fieldDefs_(*this), indexDefs_(*this) {}

TTable::~TTable() {
  try {
    Close();
  } catch (...) {
  }
}

void TTable::Refuse(const std::string& text) const { throw EDBEngineError(0, name_ + ": " + text); }

void TTable::RefuseInactive() const { Refuse("Operation bei geschlossener Datenmenge nicht ausführbar"); }

void TTable::RefuseFieldIndex() const {
  CheckActive();
  Refuse("Feldindex außerhalb des gültigen Bereichs");
}

void TTable::RefuseNotEditing() const { Refuse("Datenmenge ist nicht im Bearbeitungs- oder Einfügemodus"); }

void TTable::CheckInactive() const {
  if (table_) Refuse("Operation bei geöffneter Datenmenge nicht ausführbar");
}

void TTable::SetDatabaseName(const std::string& n) {
  CheckInactive();
  databaseName_ = n;
}

void TTable::SetTableName(const std::string& n) {
  CheckInactive();
  tableName_ = n;
}

void TTable::SetExclusive(bool e) {
  CheckInactive();
  exclusive_ = e;
}

void TTable::SetIndexName(const std::string& n) {
  if (view_) RefuseInView();
  const std::string old = indexName_;
  indexName_ = n;
  if (!table_) return;
  CheckBrowseMode();
  try {
    RebuildOrder(true);
  } catch (...) {
    indexName_ = old;
    RebuildOrder();
    throw;
  }
  // The matching records in the new order.
  if (filterActive_) CollectMatches();
  First();
}

void TTable::RebuildOrder(bool refresh) {
  order_.clear();
  if (!table_ || indexName_.empty()) return;
  // An index's order covers every record: the whole chain is read first.
  table_->ReadWholeChain();
  Table& px = ParadoxTable();
  for (const std::string& f : table_->SecondaryIndexFiles()) {
    if (!IsXFile(f)) continue;
    const SecondaryIndexDef def = ReadSecondaryIndexDef(px, f);
    if (!SameName(def.name, indexName_)) continue;
    // Using a non-maintained index brings its files up to date: it is left
    // behind by changes (the format's rule for such indexes).
    if (refresh && !def.maintained) RefreshSecondaryIndex(px, f);
    // The cursor follows the index: record numbers count in its order.
    order_ = IndexOrder(px, def);
    return;
  }
  RaiseEngine(dbierr::kNoSuchIndex, "Index " + indexName_);
}

uint32_t TTable::TablePos(uint32_t cursorPos) const {
  if (filterActive_) return cursorPos < matches_.size() ? matches_[cursorPos] : cursorPos;
  if (order_.empty() || cursorPos >= order_.size()) return cursorPos;
  return order_[cursorPos];
}

uint32_t TTable::CursorPosInOrder(uint32_t tablePos) {
  RebuildOrder();
  for (uint32_t i = 0; i < order_.size(); ++i)
    if (order_[i] == tablePos) return i;
  return 0;
}

std::string TTable::FullPath() const {
  std::string p = tableName_;
  if (!databaseName_.empty()) p = databaseName_ + (databaseName_.back() == '/' ? "" : "/") + tableName_;
  // A name without extension names the .DB of that stem.
  const std::string file = FilePart(p);
  if (file.find('.') == std::string::npos && !FileExists(p)) p += ".DB";
  return p;
}

DatabaseHandle* TTable::DBHandle() const {
  CheckActive();
  return DatabaseOf(DirPart(FullPath()));
}

void TTable::Open() {
  if (table_) return;
  if (tableName_.empty()) RaiseEngine(dbierr::kNoSuchTable, name_ + ": kein Tabellenname angegeben");
  // A protected table: the session's password handler is asked (passwords.h).
  auto t = OpenWithPassword(FullPath(), [&]() -> std::unique_ptr<TableStorage> {
    const OpenMode mode = exclusive_ ? OpenMode::Exclusive : OpenMode::Shared;
    if (IsDbaseTablePath(FullPath())) return std::make_unique<DbaseStorage>(FullPath(), mode);
    return std::make_unique<ParadoxStorage>(FullPath(), mode);
  });
  const Codepage& cp = t->Cp();
  fieldNames_.clear();
  fields_.clear();
  required_ = t->RequiredFields();
  anyRequired_ = std::find(required_.begin(), required_.end(), true) != required_.end();
  for (size_t i = 0; i < t->Fields().size(); ++i) fieldNames_.push_back(cp.ToUtf8(t->Fields()[i].name));
  atValid_ = false;
  if (keptAutoIncFrom_ != INT32_MAX) t->KeepAutoIncValuesFrom(keptAutoIncFrom_);
  if (showDeleted_) t->ShowDeleted(true);
  table_ = std::move(t);
  descs_ = &table_->Fields();
  paradox_ = dynamic_cast<ParadoxStorage*>(table_.get());
  cp_ = &cp;
  for (size_t i = 0; i < fieldNames_.size(); ++i) fields_.emplace_back(*this, int(i));
  fieldCount_ = int(fields_.size());
  filterActive_ = false;
  matches_.clear();
  condition_.reset();
  try {
    RebuildOrder();
    // A filter switched on applies from the start; one that names a field
    // this table lacks fails the opening.
    if (filtered_ && filterExpr_) {
      BindFilter();
      CollectMatches();
      filterActive_ = true;
    }
  } catch (...) {
    filterActive_ = false;
    matches_.clear();
    condition_.reset();
    std::unique_ptr<TableStorage> gone = std::move(table_);
    descs_ = nullptr;
    cp_ = nullptr;
    paradox_ = nullptr;
    fields_.clear();
    fieldCount_ = 0;
    gone->Close();
    throw;
  }
  SetState(TDataSetState::dsBrowse);
  modified_ = false;
  First();
}

void TTable::Close() {
  if (!table_) return;
  view_ = nullptr;
  SetState(TDataSetState::dsInactive);  // an unposted record is dropped
  buffer_.clear();
  pendingBlobs_.clear();
  pendingAny_ = false;
  std::unique_ptr<TableStorage> t = std::move(table_);
  descs_ = nullptr;
  cp_ = nullptr;
  paradox_ = nullptr;
  unique_.reset();
  fields_.clear();
  fieldCount_ = 0;
  ForgetCurrent();
  atValid_ = false;
  order_.clear();
  filterActive_ = false;
  matches_.clear();
  matches_.shrink_to_fit();
  condition_.reset();
  // Closing brings the maintained secondary indexes up to date (Table::Flush).
  t->Close();
}

bool TTable::ReadOnly() const { return table_ && table_->ReadOnly(); }

TField* TTable::FindField(const std::string& name) {
  for (size_t i = 0; i < fieldNames_.size() && i < fields_.size(); ++i)
    if (SameName(fieldNames_[i], name)) return &fields_[i];
  return nullptr;
}

TField& TTable::FieldByName(const std::string& name) {
  TField* f = FindField(name);
  if (!f) Refuse("Feld '" + name + "' nicht gefunden");
  return *f;
}

std::vector<std::string> TTable::GetFieldNames() {
  if (table_) return fieldNames_;
  fieldDefs_.Update();
  std::vector<std::string> v;
  for (const TFieldDef& d : fieldDefs_.Items()) v.push_back(d.Name);
  return v;
}

void TTable::CreateDbaseTable() {
  // The field definitions in dBase types: level 7 where an auto-increment
  // or time stamp field asks for it, dBase IV otherwise; code page 1252.
  // A type dBase cannot hold is refused before anything is written.
  std::vector<dbase::NewField> fields;
  bool level7 = false;
  const auto cp = Codepage::Get(1252);
  for (const TFieldDef& d : fieldDefs_.Items()) {
    dbase::NewField f;
    if (!cp->CanEncode(d.Name))
      RaiseEngine(dbierr::kInvalidParam, "Feld " + d.Name + ": der Name kann in einer dBase-Tabelle nicht stehen");
    f.name = cp->FromUtf8(d.Name);
    switch (d.DataType) {
      case ftString: f.type = 'C'; f.length = uint16_t(d.Size); break;
      case ftSmallint: f.type = 'N'; f.length = 6; break;
      case ftInteger: f.type = 'N'; f.length = 11; break;
      case ftBoolean: f.type = 'L'; f.length = 1; break;
      case ftFloat: f.type = 'F'; f.length = 20; f.decimals = 6; break;
      case ftCurrency: f.type = 'N'; f.length = 20; f.decimals = 2; break;
      case ftBCD: f.type = 'N'; f.length = 20; f.decimals = uint8_t(std::min(d.Size, 15)); break;
      case ftDate: f.type = 'D'; f.length = 8; break;
      case ftDateTime: f.type = '@'; f.length = 8; level7 = true; break;
      case ftAutoInc: f.type = '+'; f.length = 4; level7 = true; break;
      case ftMemo:
      case ftFmtMemo: f.type = 'M'; f.length = 10; break;
      case ftBlob:
      case ftGraphic: f.type = 'B'; f.length = 10; break;
      case ftParadoxOle: f.type = 'G'; f.length = 10; break;
      default:
        RaiseEngine(dbierr::kInvalidFieldType,
                    "Feld " + d.Name + ": " + FieldTypeName(d.DataType) + " kann eine dBase-Tabelle nicht speichern");
    }
    fields.push_back(std::move(f));
  }
  dbase::DbfCreateOptions options;
  options.flavour = level7 ? dbase::Flavour::DBase7 : dbase::Flavour::DBase4;
  dbase::CreateDbfTable(FullPath(), fields, options);
}

std::vector<std::string> TTable::GetIndexNames() {
  // A dBase table's indexes are kept by the table itself; the cursor does
  // not follow them.
  if (table_ ? !Handle() : IsDbaseTablePath(FullPath())) return {};
  // What can be read: a damaged index file is left out here.
  std::unique_ptr<Table> tmp;
  Table* t = Handle();
  if (!t) {
    tmp = std::make_unique<Table>(FullPath(), OpenMode::Shared, true);
    t = tmp.get();
  }
  std::vector<std::string> v;
  for (const SecondaryIndexInfo& s : ReadSecondaryIndexes(*t))
    if (s.problem.empty() && !s.name.empty()) v.push_back(s.name);
  if (tmp) tmp->Close();
  return v;
}

bool TTable::FieldRequired(int i) const { return i >= 0 && size_t(i) < required_.size() && required_[size_t(i)]; }

void TTable::CreateTable() {
  CheckInactive();
  if (IsDbaseTablePath(FullPath())) {
    CreateDbaseTable();
    return;
  }
  NewTable newTable;
  int level = 0, blockSize = 0;
  std::optional<TableTraits> origin;
  for (const TFieldDef& d : fieldDefs_.Items()) {
    const auto px = ToPxType(d.DataType);
    if (!px) RaiseEngine(dbierr::kInvalidFieldType, "Feld " + d.Name + ": " + FieldTypeName(d.DataType));
    newTable.fields.push_back({d.Name, *px, d.Size, d.Required});
    if (d.Origin) {
      level = std::max(level, d.Origin->level);
      blockSize = std::max(blockSize, d.Origin->blockSize);
      if (!origin) origin = d.Origin;
    }
  }
  if (indexDefs_.Origin()) {
    level = std::max(level, indexDefs_.Origin()->level);
    blockSize = std::max(blockSize, indexDefs_.Origin()->blockSize);
    if (!origin) origin = indexDefs_.Origin();
  }
  newTable.level = level;
  newTable.blockSize = blockSize;
  if (origin) {
    // The origin's sort order, also one that the engine does not know.
    newTable.sortName = origin->sortName;
    newTable.codepage = origin->codepage;
    newTable.sortCode = origin->sortCode;
    newTable.keepSort = true;
    newTable.passwordKey = origin->passwordKey;
  }
  std::vector<const TIndexDef*> secondary;
  for (const TIndexDef& ix : indexDefs_.Items()) {
    if (!(ix.Options & ixPrimary)) {
      secondary.push_back(&ix);
      // Descending indexes need level 7.
      if (ix.Options & ixDescending || !ix.DescFields.empty()) newTable.level = std::max(newTable.level, 7);
      continue;
    }
    // The primary key is formed by the leading fields, in order.
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= ix.Fields.size()) {
      const size_t semi = ix.Fields.find(';', start);
      names.push_back(ix.Fields.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    for (size_t i = 0; i < names.size(); ++i)
      if (i >= newTable.fields.size() || !SameName(names[i], newTable.fields[i].name))
        RaiseEngine(dbierr::kInvalidParam,
                    "Der Primärschlüssel muss aus den ersten Feldern der Tabelle bestehen (" + ix.Fields + ")");
    newTable.keyFields = int(names.size());
  }
  // The new family is built complete beside its place, then takes it in one
  // journaled step (replacing a table there, which must not be in use and,
  // when protected, needs its password).
  CreateTableInPlace(FullPath(), newTable, [&](const std::string& staged) {
    if (!secondary.empty()) CreateSecondaryIndexes(staged, secondary);
  });
}

void TTable::CreateSecondaryIndexes(const std::string& path, const std::vector<const TIndexDef*>& secondary) {
  // The secondary indexes of the new, empty table.
  Table t(path, OpenMode::Exclusive);
  const auto splitNames = [](const std::string& list) {
    std::vector<std::string> v;
    size_t start = 0;
    while (start <= list.size()) {
      const size_t semi = list.find(';', start);
      v.push_back(list.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    return v;
  };
  for (const TIndexDef* ix : secondary) {
    SecondaryIndexDef def;
    def.name = ix->Name;
    const std::vector<std::string> desc = splitNames(ix->DescFields);
    for (const std::string& name : splitNames(ix->Fields)) {
      int found = -1;
      for (size_t i = 0; i < t.Fields().size(); ++i)
        if (SameName(t.Cp().ToUtf8(t.Fields()[i].name), name)) found = int(i);
      if (found < 0) RaiseEngine(dbierr::kInvalidParam, "Index " + ix->Name + ": Feld " + name + " fehlt");
      def.fields.push_back(found);
      bool d = (ix->Options & ixDescending) != 0;
      for (const std::string& dn : desc)
        if (!dn.empty() && SameName(dn, name)) d = true;
      def.descending.push_back(d);
    }
    def.caseInsensitive = (ix->Options & ixCaseInsensitive) != 0;
    def.unique = (ix->Options & ixUnique) != 0;
    def.maintained = !(ix->Options & ixNonMaintained) && t.KeyFieldCount() > 0;
    const IndexPaths paths = SecondaryIndexPaths(t, def);
    WriteSecondaryIndex(t, BuildSecondaryIndex(t, def, paths.x, paths.y));
  }
  t.Close();
}

namespace {
// Deleting or renaming a table through a symbolic link would leave the
// links pointing at nothing, or the table under its old name where it
// lies: the user names the table where its files are.
void RefuseLinkedTable(const std::string& path) {
  const TableLocation loc = LocateTable(path);
  RefuseSplitFamily(loc, path);
  if (loc.db != path)
    RaiseEngine(dbierr::kNotSupported, "Datei: " + path + "\nDer Name ist ein Verweis auf " + loc.db +
                                           "; die Tabelle wird dort gelöscht oder umbenannt, wo ihre Dateien liegen.");
}
}  // namespace

void TTable::DeleteTable() {
  CheckInactive();
  const std::string p = FullPath();
  // A table open elsewhere is not deleted; a damaged one is. A protected
  // one needs its password.
  const std::string real = CheckFamilyWrite(p);
  RefuseLinkedTable(p);
  DeleteTableFiles(real);
}

void TTable::RenameTable(const std::string& newPath) {
  CheckInactive();
  const std::string p = FullPath();
  CheckFamilyWrite(p);
  RefuseLinkedTable(p);
  // A new name without extension names a Paradox table: it gets ".DB", as
  // an opening by that name would look for it.
  std::string target = newPath;
  if (FilePart(target).find('.') == std::string::npos) target += ".DB";
  RenameTableFiles(p, target);
  databaseName_.clear();
  tableName_ = target;
}

void TTable::EmptyTable() {
  const bool wasActive = Active();
  if (!wasActive) Open();
  table_->RemoveAll();
  unique_.reset();
  matches_.clear();
  First();
  if (!wasActive) Close();
}


}  // namespace kwt
