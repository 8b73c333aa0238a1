#include "engine/dataset/ttable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "engine/text/case_fold.h"
#include "engine/text/codepage.h"
#include "engine/dataset/dbi.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/dataset/filter_eval.h"
#include "engine/dataset/filter_parser.h"
#include "engine/paradox/secondary_index.h"
#include "engine/dataset/secondary_index_info.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/unique_values.h"
#include "engine/paradox/table_create.h"
#include "engine/text/text_format.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/write_gate.h"

namespace kwt {

namespace {

// Case-insensitive comparison of UTF-8 names ("Größe" and "GRÖßE" are one
// name; see case_fold.h for which letters fold).
bool SameName(const std::string& a, const std::string& b) { return EqualFolded(a, b); }

TableTraits TraitsOf(const Table& t) {
  TableTraits tr;
  tr.level = t.Header().Level();
  tr.blockSize = t.Header().BlockSize();
  tr.codepage = t.CodepageNumber();
  const LanguageDriver d = t.Driver();
  tr.sortCode = d.code;
  tr.sortName = d.name;
  tr.passwordKey = t.Header().EncryptionKey();
  return tr;
}

int DefSize(const FieldDesc& f) {
  switch (f.type) {
    case PxType::Alpha:
    case PxType::Bytes: return f.size;
    case PxType::Bcd: return f.size;
    default: return IsBlobType(f.type) ? f.size - kBlobTrailer : 0;
  }
}

// Stored prefix of graphic/OLE contents and the text offset of formatted memos.
constexpr int kPicturePrefix = 8;
constexpr int kFmtMemoText = 44;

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
      return getLE32(p + f.width - kBlobTrailer + 4) == 0;
  }
  if (IsBlobType(f.type)) return DecodeBlobRef(f, rec).length == 0;
  return DecodeField(f, rec).IsNull();
}

}  // namespace

// ------------------------------------------------------------ definitions

void TFieldDefs::Update() {
  items_.clear();
  // A closed table is read as far as its header: the definitions of a table
  // whose data blocks are damaged can still be read.
  std::unique_ptr<Table> tmp;
  Table* t = owner_.Handle();
  std::vector<bool> required;
  if (!t) {
    tmp = std::make_unique<Table>(owner_.FullPath(), OpenMode::Shared, true);
    t = tmp.get();
    required = ReadValChecks(t->Path(), t->Header()).required;
  }
  const TableTraits tr = TraitsOf(*t);
  for (size_t i = 0; i < t->Fields().size(); ++i) {
    const FieldDesc& f = t->Fields()[i];
    TFieldDef d;
    d.Name = t->Cp().ToUtf8(f.name);
    d.DataType = ToFieldType(f.type);
    d.Size = DefSize(f);
    d.Required = owner_.Active() ? owner_.FieldRequired(int(i)) : i < required.size() && required[i];
    d.Origin = tr;
    items_.push_back(std::move(d));
  }
  if (tmp) tmp->Close();
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  TFieldDef d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.Required = required;
  items_.push_back(std::move(d));
  return items_.back();
}

TFieldDef& TFieldDefs::Add(const TFieldDef& def) {
  items_.push_back(def);
  return items_.back();
}

void TIndexDefs::Update() {
  items_.clear();
  std::unique_ptr<Table> tmp;
  Table* t = owner_.Handle();
  if (!t) {
    tmp = std::make_unique<Table>(owner_.FullPath(), OpenMode::Shared, true);
    t = tmp.get();
  }
  origin_ = TraitsOf(*t);
  if (t->KeyFieldCount() > 0) {
    TIndexDef d;
    std::string fields;
    for (int i = 0; i < t->KeyFieldCount(); ++i) {
      if (i) fields += ';';
      fields += t->Cp().ToUtf8(t->Fields()[size_t(i)].name);
    }
    d.Fields = fields;
    d.Options = ixPrimary | ixUnique;
    items_.push_back(std::move(d));
  }
  for (const SecondaryIndexInfo& s : ReadSecondaryIndexes(*t)) {
    // A definition that cannot be read would be lost to whatever is made
    // from these definitions.
    if (!s.problem.empty()) {
      if (tmp) tmp->Close();
      RaiseEngine(dbierr::kCorruptIndex, "Datei: " + s.file + " (" + s.problem + ")\n" + RepairHint());
    }
    TIndexDef d;
    d.Name = s.name;
    d.Fields = s.fields;
    d.Options = s.options;
    d.DescFields = s.descFields;
    d.CaseInsFields = s.caseInsFields;
    items_.push_back(std::move(d));
  }
  if (tmp) tmp->Close();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, unsigned options) {
  TIndexDef d;
  d.Name = name;
  d.Fields = fields;
  d.Options = options;
  items_.push_back(std::move(d));
  return items_.back();
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  // Everything, the lists of single descending or case-insensitive fields
  // included: without them an index descending on some of its fields would
  // come out descending on none, which orders it differently.
  items_ = other.items_;
  origin_ = other.origin_;
}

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
  for (const std::string& f : table_->SecondaryIndexFiles()) {
    if (!IsXFile(f)) continue;
    const SecondaryIndexDef def = ReadSecondaryIndexDef(*table_, f);
    if (!SameName(def.name, indexName_)) continue;
    // Using a non-maintained index brings its files up to date: it is left
    // behind by changes (the format's rule for such indexes).
    if (refresh && !def.maintained) RefreshSecondaryIndex(*table_, f);
    // The cursor follows the index: record numbers count in its order.
    order_ = IndexOrder(*table_, def);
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
  auto t = OpenWithPassword(FullPath(), [&] {
    return std::make_unique<Table>(FullPath(), exclusive_ ? OpenMode::Exclusive : OpenMode::Shared);
  });
  const Codepage& cp = t->Cp();
  fieldNames_.clear();
  fields_.clear();
  // Required flags come from the .VAL when it belongs to the table's current
  // structure. Paradox changes the DB's byte 0x2E whenever the structure or
  // the checks change and stores it in the .VAL's byte 0: a .VAL with another
  // value (or whose field list does not describe the table) holds the checks
  // of an older structure, which do not apply. Neither that nor a damaged
  // .VAL fails the open: the table stays readable and writable without
  // required fields, and the file is left as it is (opening never writes), so
  // its checks stay for the program that wrote them.
  required_ = ReadValChecks(t->Path(), t->Header()).required;
  anyRequired_ = std::find(required_.begin(), required_.end(), true) != required_.end();
  for (size_t i = 0; i < t->Fields().size(); ++i) fieldNames_.push_back(cp.ToUtf8(t->Fields()[i].name));
  atValid_ = false;
  if (keptAutoIncFrom_ != INT32_MAX) t->KeepAutoIncValuesFrom(keptAutoIncFrom_);
  table_ = std::move(t);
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
    std::unique_ptr<Table> gone = std::move(table_);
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
  std::unique_ptr<Table> t = std::move(table_);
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

std::vector<std::string> TTable::GetIndexNames() {
  // What can be read: a damaged index file is left out here.
  std::unique_ptr<Table> tmp;
  Table* t = table_.get();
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

// ----------------------------------------------------------------- cursor

void TTable::First() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  SetCursor(0);
  bof_ = true;
  eof_ = CursorCount() == 0;
}

void TTable::Next() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  bof_ = false;
  if (eof_) return;
  ReachRow(pos_ + 1);
  if (pos_ + 1 >= CursorCount()) {
    eof_ = true;
    return;
  }
  SetCursor(pos_ + 1);
}

void TTable::Prior() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  const uint32_t n = CursorCount();
  if (n == 0) {
    bof_ = eof_ = true;
    return;
  }
  eof_ = false;
  if (bof_) return;
  if (pos_ == 0 || pos_ >= n) {
    if (pos_ >= n) SetCursor(n - 1);
    bof_ = pos_ == 0;
    return;
  }
  SetCursor(pos_ - 1);
}

void TTable::Last() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  // The last record is the chain's, whatever the header counts.
  if (!filterActive_) table_->ReadWholeChain();
  const uint32_t n = CursorCount();
  SetCursor(n == 0 ? 0 : n - 1);
  eof_ = true;
  bof_ = n == 0;
}

int TTable::RecNo() const {
  CheckActive();
  if (view_) return viewRecNo_;
  if (state_ == TDataSetState::dsInsert) return -1;
  if (CursorCount() == 0) return 0;
  return int(pos_ + 1);
}

int TTable::RecordCount() const {
  CheckActive();
  return int(CursorCount());
}

// ------------------------------------------------------------------ rows

int TTable::RowCount() const {
  CheckActive();
  return int(CursorCount());
}

int TTable::CurrentRow() const {
  if (!table_ || state_ == TDataSetState::dsInsert) return -1;
  const uint32_t n = CursorCount();
  if (n == 0) return -1;
  return int(std::min(pos_, n - 1));
}

bool TTable::MoveToRow(int row) {
  CheckActive();
  if (view_) RefuseInView();
  if (row >= 0) ReachRow(uint32_t(row));
  if (row < 0 || uint32_t(row) >= CursorCount()) return false;
  CheckBrowseMode();
  // Posting may have changed the rows.
  if (uint32_t(row) >= CursorCount()) return false;
  SetCursor(uint32_t(row));
  bof_ = row == 0;
  eof_ = false;
  return true;
}

void TTable::ReachRow(uint32_t row) {
  if (filterActive_ || table_->ChainKnown()) return;
  // The header's count may promise more or fewer records than the chain
  // holds: the chain is read as far as the row, and for the row the header
  // counts as the last one, to its end.
  table_->ReadChainPast(row);
  if (row + 1 >= CursorCount()) table_->ReadWholeChain();
}

TTable::RowView TTable::ViewRow(int row) {
  CheckActive();
  if (view_) RefuseInView();
  const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  if (row == kInsertRow) {
    if (state_ != TDataSetState::dsInsert) Refuse("Es wird kein Datensatz eingefügt");
    view_ = buffer_.data();
    viewOfEdit_ = true;
    viewRecNo_ = -1;
  } else {
    if (row >= 0) ReachRow(uint32_t(row));
    if (row < 0 || uint32_t(row) >= CursorCount())
      RaiseEngine(dbierr::kEof, "Zeile " + std::to_string(row) + " von " + std::to_string(CursorCount()));
    if (state_ == TDataSetState::dsEdit && uint32_t(row) == pos_) {
      view_ = buffer_.data();
      viewOfEdit_ = true;
    } else {
      const uint8_t* r = table_->Record(table_->Locate(TablePos(uint32_t(row))));
      viewRec_.assign(r, r + table_->Header().recordSize);
      view_ = viewRec_.data();
      viewOfEdit_ = false;
    }
    viewRecNo_ = row + 1;
  }
  // What reads the record at hand reads the viewed one; nothing writes.
  viewSavedAtHand_ = atHand_;
  viewSavedEditing_ = editing_;
  atHand_ = viewOfEdit_ && editing ? nullptr : view_;
  editing_ = nullptr;
  return RowView(this);
}

void TTable::EndView() {
  if (!view_) return;
  view_ = nullptr;
  atHand_ = viewSavedAtHand_;
  editing_ = viewSavedEditing_;
}

void TTable::RefuseInView() const { Refuse("Die Datenmenge wird gerade zeilenweise gelesen"); }

// ---------------------------------------------------------------- filter

void TTable::SetFilter(const std::string& text) {
  if (view_) RefuseInView();
  if (table_) CheckBrowseMode();
  bool changed = false;
  if (text != filterText_) {
    std::shared_ptr<const FilterNode> expr = ParseFilter(text);
    std::shared_ptr<const FilterCondition> cond;
    if (table_ && expr) cond = std::make_shared<const FilterCondition>(*expr, *table_, fieldNames_);
    filterText_ = text;
    filterExpr_ = std::move(expr);
    condition_ = std::move(cond);
    changed = true;
  } else if (table_ && filterExpr_ && !condition_) {
    BindFilter();
    changed = true;
  }
  if (!table_ || !filtered_) return;
  // An unchanged condition that is in force only moves to the first record.
  if (changed || (condition_ != nullptr) != filterActive_) {
    if (condition_) {
      try {
        CollectMatches();
        filterActive_ = true;
      } catch (...) {
        filterActive_ = false;
        filtered_ = false;
        matches_.clear();
        First();
        throw;
      }
    } else {
      filterActive_ = false;
      matches_.clear();
    }
  }
  First();
}

void TTable::SetFiltered(bool on) {
  if (view_) RefuseInView();
  if (!table_) {
    filtered_ = on;
    return;
  }
  CheckBrowseMode();
  if (on != filtered_) {
    if (on) {
      if (filterExpr_ && !condition_) BindFilter();
      if (condition_) {
        try {
          CollectMatches();
        } catch (...) {
          matches_.clear();
          throw;
        }
        filterActive_ = true;
      }
      filtered_ = true;
    } else {
      filtered_ = false;
      filterActive_ = false;
      matches_.clear();
      matches_.shrink_to_fit();
    }
  }
  First();
}

void TTable::BindFilter() {
  condition_.reset();
  if (filterExpr_) condition_ = std::make_shared<const FilterCondition>(*filterExpr_, *table_, fieldNames_);
}

void TTable::CollectMatches() {
  const FilterCondition& c = *condition_;
  std::vector<uint32_t> found;
  if (order_.empty()) {
    // Block by block: each record is a step in its block, nothing is searched.
    uint32_t pos = 0;
    const int blocks = table_->BlockCount();
    for (int b = 0; b < blocks; ++b) {
      const int n = table_->BlockRecords(b);
      for (int r = 0; r < n; ++r, ++pos)
        if (c.Matches(table_->Record({b, r}))) found.push_back(pos);
    }
  } else {
    for (const uint32_t tp : order_)
      if (c.Matches(table_->Record(table_->Locate(tp)))) found.push_back(tp);
  }
  matches_ = std::move(found);
  matchesReloads_ = table_->ReloadCount();
}

void TTable::AdjustMatches(int64_t removed, int64_t added) {
  if (!filterActive_) return;
  // In an index's order, or after another process wrote: everything anew.
  if (!indexName_.empty() || table_->ReloadCount() != matchesReloads_) {
    if (!indexName_.empty()) RebuildOrder();
    CollectMatches();
    return;
  }
  // Table order: matches_ is sorted; positions behind a removed record move
  // down, those from an added one on move up.
  if (removed >= 0) {
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), uint32_t(removed));
    auto from = it;
    if (it != matches_.end() && *it == uint32_t(removed)) from = matches_.erase(it);
    for (auto i = from; i != matches_.end(); ++i) --*i;
  }
  if (added >= 0) {
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), uint32_t(added));
    for (auto i = it; i != matches_.end(); ++i) ++*i;
    if (condition_->Matches(table_->Record(table_->Locate(uint32_t(added))))) matches_.insert(it, uint32_t(added));
  }
}

const uint8_t* TTable::FetchCurrentRecord() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) return buffer_.data();
  const uint32_t count = CursorCount();
  if (count == 0) return nullptr;
  if (!currentValid_) {
    if (pos_ >= count) pos_ = count - 1;
    // Reading on from the last record found is a step, not a search.
    const uint64_t layout = table_->Layout();
    RecordPos at = at_;
    const bool known = atValid_ && atLayout_ == layout && order_.empty() && !filterActive_ &&
                       (pos_ == atPos_ || (pos_ == atPos_ + 1 && table_->StepForward(at)));
    if (!known) {
      at = table_->Locate(TablePos(pos_));
      // Reading on may show that the chain holds fewer records than its
      // header said: the cursor stays on the last one there is.
      if (const uint32_t n = CursorCount(); n < count) {
        if (n == 0) return nullptr;
        pos_ = std::min(pos_, n - 1);
        at = table_->Locate(TablePos(pos_));
      }
    }
    atValid_ = false;
    const uint8_t* r = table_->Record(at);
    const size_t rs = table_->Header().recordSize;
    if (current_.size() == rs)
      std::memcpy(current_.data(), r, rs);
    else
      current_.assign(r, r + rs);
    currentValid_ = true;
    atHand_ = current_.data();
    at_ = at;
    atPos_ = pos_;
    atLayout_ = layout;
    atValid_ = true;
  }
  return current_.data();
}

void TTable::EndEdit() {
  if (modified_)
    Post();
  else
    Cancel();
}

void TTable::BeginEditBuffer(bool fromCurrent) {
  const size_t rs = table_->Header().recordSize;
  if (fromCurrent) {
    const uint8_t* r = CurrentRecord();
    buffer_.assign(r, r + rs);
  } else {
    // The buffer of the last edit is reused (its size is the record size).
    if (buffer_.size() != rs) buffer_.resize(rs);
    std::memset(buffer_.data(), 0, rs);
  }
  ResetPending();
  modified_ = false;
}

void TTable::ClearPending() {
  const size_t n = fields_.size();
  if (pendingBlobs_.size() != n) {
    pendingBlobs_.assign(n, std::nullopt);
  } else if (pendingAny_) {
    for (std::optional<std::string>& b : pendingBlobs_) b.reset();
  }
  pendingAny_ = false;
}

void TTable::Append() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  if (table_->ReadOnly()) Refuse("Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden");
  BeginEditBuffer(false);
  SetState(TDataSetState::dsInsert);
}

void TTable::Insert() { Append(); }

void TTable::Edit() {
  CheckActive();
  if (view_) RefuseInView();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (table_->ReadOnly()) Refuse("Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden");
  if (CursorCount() == 0) {
    Append();
    return;
  }
  BeginEditBuffer(true);
  SetState(TDataSetState::dsEdit);
}

void TTable::Cancel() {
  autoIncFloor_ = INT32_MIN;
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) {
    SetState(TDataSetState::dsBrowse);
    ResetPending();
    modified_ = false;
    ForgetCurrent();
  }
}

void TTable::Post() {
  CheckActive();
  if (view_) RefuseInView();
  if (state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsEdit) return;
  const auto& fields = table_->Fields();
  // Required values (auto-increment fields are numbered below).
  for (size_t i = 0; anyRequired_ && i < fields.size(); ++i) {
    if (!FieldRequired(int(i)) || fields[i].type == PxType::AutoInc) continue;
    if (fields_[i].IsNull()) throw EDBEngineError(0, "Feld '" + fieldNames_[i] + "' muss einen Wert haben");
  }
  table_->CheckWritable();
  // The record as stored: storing BLOBs and numbering auto-increment fields
  // change it, in a copy, so that a failed Post leaves the buffer as it was.
  const bool numbered = state_ == TDataSetState::dsInsert && table_->HasAutoInc();
  uint8_t* rec = buffer_.data();
  if (pendingAny_ || numbered) {
    post_.assign(buffer_.begin(), buffer_.end());
    rec = post_.data();
  }
  // The keys are checked before anything is written, BLOBs included; an
  // auto-increment field with the number the record would get.
  UniqueIndexValues* unique = UniqueValues();
  const uint8_t* probe = rec;
  const int32_t lastNumber = std::max(table_->Header().autoInc, autoIncFloor_);
  if ((table_->KeyFieldCount() > 0 || unique) && numbered && lastNumber < INT32_MAX) {
    probe_.assign(rec, rec + buffer_.size());
    for (size_t i = 0; i < fields.size() && int(i) < keptAutoIncFrom_; ++i)
      if (fields[i].type == PxType::AutoInc)
        EncodeField(fields[i], Value::Int(lastNumber + 1), probe_.data());
    probe = probe_.data();
  }
  if (table_->KeyFieldCount() > 0) {
    const auto clash = table_->FindKey(probe);
    if (clash && (state_ == TDataSetState::dsInsert || table_->PositionOf(*clash) != TablePos(pos_)))
      RaiseEngine(dbierr::kKeyViol, "Tabelle: " + table_->Path());
  }
  if (unique) {
    if (state_ == TDataSetState::dsEdit) {
      const uint8_t* old = table_->Record(table_->Locate(TablePos(pos_)));
      replaced_.assign(old, old + buffer_.size());
    }
    unique->Check(*table_, probe, state_ == TDataSetState::dsEdit ? replaced_.data() : nullptr);
  }
  // BLOBs first: the record must refer to stored contents.
  if (pendingAny_)
    for (size_t i = 0; i < fields.size(); ++i)
      if (i < pendingBlobs_.size() && pendingBlobs_[i]) table_->StoreBlob(int(i), *pendingBlobs_[i], rec);
  int64_t removed = -1;
  uint32_t at = 0;
  if (state_ == TDataSetState::dsInsert) {
    const RecordPos p = table_->InsertNumbered(rec, autoIncFloor_);
    if (unique) unique->Add(rec);
    at = table_->PositionOf(p);
  } else {
    removed = TablePos(pos_);
    const RecordPos p = table_->Update(table_->Locate(TablePos(pos_)), rec);
    if (unique) {
      unique->Remove(replaced_.data());
      unique->Add(rec);
    }
    at = table_->PositionOf(p);
  }
  if (filterActive_) {
    // The cursor stays at the record when it matches, else at the matching
    // record that follows it.
    AdjustMatches(removed, at);
    if (indexName_.empty()) {
      pos_ = uint32_t(std::lower_bound(matches_.begin(), matches_.end(), at) - matches_.begin());
    } else {
      const auto it = std::find(matches_.begin(), matches_.end(), at);
      if (it != matches_.end()) pos_ = uint32_t(it - matches_.begin());
    }
    if (!matches_.empty() && pos_ >= matches_.size()) pos_ = uint32_t(matches_.size() - 1);
  } else {
    pos_ = CursorPosOf(at);
  }
  SetState(TDataSetState::dsBrowse);
  ResetPending();
  modified_ = false;
  autoIncFloor_ = INT32_MIN;
  ForgetCurrent();
  eof_ = CursorCount() == 0;
  bof_ = false;
}

UniqueIndexValues* TTable::LoadUniqueValues() {
  // Read once, and anew when another process has written to the table.
  table_->ReadWholeChain();
  if (!unique_ || uniqueReloads_ != table_->ReloadCount()) {
    unique_.reset();
    unique_ = std::make_unique<UniqueIndexValues>(*table_);
    uniqueReloads_ = table_->ReloadCount();
  }
  return unique_->Empty() ? nullptr : unique_.get();
}

void TTable::Delete() {
  CheckActive();
  if (view_) RefuseInView();
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  if (table_->ReadOnly()) Refuse("Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden");
  if (CursorCount() == 0) RaiseEngine(dbierr::kEof, "Tabelle: " + table_->Path());
  UniqueIndexValues* unique = UniqueValues();
  if (unique) {
    const uint8_t* old = table_->Record(table_->Locate(TablePos(pos_)));
    replaced_.assign(old, old + table_->Header().recordSize);
  }
  const uint32_t gone = TablePos(pos_);
  table_->Remove(table_->Locate(gone));
  if (unique) unique->Remove(replaced_.data());
  ForgetCurrent();
  if (filterActive_)
    AdjustMatches(gone, -1);
  else if (!indexName_.empty())
    RebuildOrder();
  if (CursorCount() == 0) {
    pos_ = 0;
    eof_ = true;
  } else if (pos_ >= CursorCount()) {
    pos_ = CursorCount() - 1;
  }
}

std::string& TTable::PendingBlob(int i, bool& present) {
  static std::string none;
  present = false;
  if ((state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) && size_t(i) < pendingBlobs_.size() &&
      pendingBlobs_[size_t(i)]) {
    present = true;
    return *pendingBlobs_[size_t(i)];
  }
  return none;
}

void TTable::SetPendingBlob(int i, std::string stored) {
  EditBuffer();
  pendingBlobs_.at(size_t(i)) = std::move(stored);
  pendingAny_ = true;
  // Mark the field non-blank or blank in the buffer right away so that
  // IsNull and the required check see the new state.
  const FieldDesc& f = Desc(i);
  const uint32_t length = uint32_t(pendingBlobs_[size_t(i)]->size());
  if (f.width < kBlobTrailer) {
    BlobRef ref;
    ref.length = length;
    EncodeBlobRef(f, ref, buffer_.data());  // refuses the field
    return;
  }
  // A reference with an empty leader, nothing stored yet and the length.
  uint8_t* p = buffer_.data() + f.offset;
  std::memset(p, 0, size_t(f.width));
  putLE32(p + f.width - kBlobTrailer + 4, length);
}

std::string TTable::ReadBlobOf(int i) {
  bool pending = false;
  // A viewed row other than the one being edited has no pending contents.
  std::string& p = PendingBlob(i, pending);
  if (pending && (!view_ || viewOfEdit_)) return p;
  const uint8_t* r = CurrentRecord();
  if (!r) return {};
  return table_->ReadBlob(i, r);
}

// ------------------------------------------------------------------ TField

const std::string& TField::FieldName() const { return t_->FieldNameUtf8(index_); }
TFieldType TField::DataType() const { return ToFieldType(t_->Desc(index_).type); }
int TField::Size() const { return DefSize(t_->Desc(index_)); }
bool TField::Required() const { return t_->FieldRequired(index_); }
bool TField::IsBlob() const { return IsBlobType(t_->Desc(index_).type); }

bool TField::IsNull() const {
  const FieldDesc& f = t_->Desc(index_);
  const uint8_t* r = t_->CurrentRecord();
  if (!r) return true;
  return StoredBlank(f, r);
}

Value TField::GetValue() const {
  const FieldDesc& f = t_->Desc(index_);
  const uint8_t* r = t_->CurrentRecord();
  if (!r) return Value::Null();
  if (IsBlobType(f.type)) {
    const std::string stored = t_->ReadBlobOf(index_);
    if (stored.empty()) return Value::Null();
    if (f.type == PxType::Memo) return Value::Text(t_->Handle()->Cp().ToUtf8(stored));
    return Value::RawBytes(stored);
  }
  Value v = DecodeField(f, r);
  if (v.kind == Value::Kind::Text) v.s = t_->Handle()->Cp().ToUtf8(v.s);
  return v;
}

void TField::SetValue(const Value& v) {
  const FieldDesc& f = t_->Desc(index_);
  if (IsBlobType(f.type)) {
    if (v.IsNull()) {
      t_->SetPendingBlob(index_, {});
      return;
    }
    if (f.type == PxType::Memo) {
      if (v.kind != Value::Kind::Text) RaiseEngine(dbierr::kInvalidValue, "Feld " + FieldName());
      t_->SetPendingBlob(index_, t_->Handle()->Cp().FromUtf8(v.s));
    } else {
      t_->SetPendingBlob(index_, v.s);
    }
    return;
  }
  uint8_t* buf = t_->EditBuffer();
  if (v.kind == Value::Kind::Text && f.type == PxType::Alpha) {
    std::string bytes = t_->Handle()->Cp().FromUtf8(v.s);
    if (bytes.size() > size_t(f.width)) {
      // Cut to the field's length without splitting a multi-byte character.
      size_t keep = size_t(f.width);
      if (!t_->Handle()->Cp().SingleByte()) {
        std::string cut = bytes.substr(0, keep);
        while (!cut.empty()) {
          const std::string back = t_->Handle()->Cp().ToUtf8(cut);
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
      SetValue(Value::Timestamp(double(int64_t(ms) / 1000 * 1000)));
      return;
    }
    case PxType::Bcd: SetValue(Value::Bcd(ParseBcd(text))); return;
    case PxType::Bytes: {
      std::string b = text.substr(0, size_t(f.width));
      SetValue(Value::RawBytes(b));
      return;
    }
    case PxType::Blob:
    case PxType::FmtMemo:
    case PxType::Ole:
    case PxType::Graphic: SetBlob(text); return;
  }
}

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
    if (!IsNull())
      for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return "(" + name + ")";
  }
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

std::string TField::AsBlob() const {
  if (!IsBlob()) return AsString();
  return t_->ReadBlobOf(index_);
}

void TField::SetBlob(const std::string& stored) {
  if (!IsBlob()) return SetAsString(stored);
  t_->SetPendingBlob(index_, stored);
}

namespace {
bool g_assignByStoredBytes = true;
}  // namespace

void SetAssignByStoredBytes(bool on) { g_assignByStoredBytes = on; }

uint64_t TField::NewSerial() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

[[gnu::always_inline]] inline uint64_t TField::Reloads() { return Table::ReloadEpoch(); }

namespace {
// Whether the stored 8 bytes of a Number, Currency or Timestamp field hold
// an infinite value or NaN (blank, all zero, is not).
[[gnu::always_inline]] inline bool StoredFloatInfinite(const uint8_t* p) {
  const uint64_t u = getBE64(p);
  if (u == 0) return false;
  const uint64_t bits = (u >> 63) ? u & ~(uint64_t(1) << 63) : ~u;
  return ((bits >> 52) & 0x7FF) == 0x7FF;
}
}  // namespace

[[gnu::always_inline]] inline int64_t TField::LeaderContent(const AssignPlan& pl, const uint8_t* p) {
  const uint8_t* trailer = p + pl.srcWidth - kBlobTrailer;
  const uint32_t length = getLE32(trailer + 4);
  if (length == 0) return 0;
  if (pl.memo && getLE32(trailer) == 0 && length <= uint32_t(pl.srcWidth - kBlobTrailer) &&
      length <= uint32_t(pl.width - kBlobTrailer))
    return length;
  return -1;
}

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
  const bool sameCodepage = src.t_->Handle()->CodepageNumber() == t_->Handle()->CodepageNumber();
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
      t_->EditBuffer()[pl.to] = b == 0 ? 0 : b == 0x80 ? 0x80 : 0x81;
      return true;
    }
    case AssignPlan::kBytes: {
      uint8_t* d = t_->EditBuffer() + pl.to;
      std::memmove(d, p, size_t(pl.srcWidth));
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
        t_->DropPendingBlob(index_);
        std::memmove(d, p, size_t(length));
        ZeroSmall(d + length, size_t(pl.width - length));
        putLE32(d + pl.width - kBlobTrailer + 4, uint32_t(length));
        return true;
      }
      t_->SetPendingBlob(index_, from.ReadBlobOf(src.index_));
      return true;
    }
  }
  return false;
}

void TField::Assign(const TField& src) {
  // The usual case of a copy loop, kept free of calls: the plan stands, the
  // source record is at hand, the target is being edited, and the field's
  // bytes pass as they are.
  const AssignPlan& pl = plan_;
  if (pl.src == &src && pl.srcSerial == src.serial_ && pl.reloads == Reloads() && g_assignByStoredBytes) {
    const uint8_t* r = src.t_->RecordAtHand();
    uint8_t* d = t_->EditRecordAtHand();
    if (!r && d) return AssignFetching(src);
    if (r && d) {
      const uint8_t* p = r + pl.from;
      d += pl.to;
      switch (pl.kind) {
        case AssignPlan::kFixed4:
          std::memcpy(d, p, 4);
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
          if (size_t(pl.width) > kSmallBytes) break;
          CopyToNul<true>(d, p, size_t(std::min(pl.srcWidth, pl.width)), size_t(pl.width));
          t_->MarkModified();
          return;
        case AssignPlan::kBlob: {
          // As AssignStored does it (the source record is a stored one here).
          const int64_t length = LeaderContent(pl, p);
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
  if (src.t_->Active() && src.t_->CurrentRecord() && src.t_->RecordAtHand()) return Assign(src);
  AssignByPlan(src);
}

void TField::AssignByPlan(const TField& src) {
  if (plan_.src != &src || plan_.srcSerial != src.serial_ || plan_.reloads != Reloads()) MakePlan(src);
  if (plan_.kind != AssignPlan::kConvert && g_assignByStoredBytes) {
    const uint8_t* r = src.t_->CurrentRecord();
    if (r && AssignStored(src, r)) return;
  }
  AssignValue(src, t_->Desc(index_), src.t_->Desc(src.index_));
}

[[gnu::noinline]] void TField::AssignValue(const TField& src, const FieldDesc& f, const FieldDesc& s) {
  if (src.IsNull()) {
    Clear();
    return;
  }
  if (IsBlobType(f.type) || IsBlobType(s.type)) {
    if (f.type == PxType::Memo && s.type == PxType::Memo) {
      if (src.t_->Handle()->CodepageNumber() == t_->Handle()->CodepageNumber())
        SetBlob(src.AsBlob());  // same code page: the bytes pass unchanged
      else
        SetValue(src.GetValue());  // text through UTF-8: converted between the code pages
    } else if (f.type == PxType::Memo && s.type == PxType::FmtMemo) {
      SetValue(Value::Text(FormattedMemoText(src.AsBlob())));
    } else if (IsBlobType(f.type) && IsBlobType(s.type)) {
      SetBlob(src.AsBlob());  // raw bytes, unchanged
    } else {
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
        src.t_->Handle()->CodepageNumber() == t_->Handle()->CodepageNumber()) {
      // Same code page: the bytes pass unchanged (declared code pages can be wrong).
      const Value raw = DecodeField(s, src.t_->CurrentRecord());
      std::string bytes = raw.s.substr(0, size_t(f.width));
      EncodeField(f, Value::Text(bytes), t_->EditBuffer());
      return;
    }
    SetValue(v);
    return;
  }
  SetAsString(src.AsString());
}

std::string FormattedMemoText(const std::string& stored) {
  // A formatted memo keeps its text in ANSI whatever the table's code page.
  const auto ansi = Codepage::Get(kAnsiCodepage);
  if (stored.compare(0, 5, "{\\rtf") == 0) return ansi->ToUtf8(stored);
  if (stored.size() <= size_t(kFmtMemoText)) return {};
  const size_t end = stored.find('\0', size_t(kFmtMemoText));
  const std::string text =
      stored.substr(size_t(kFmtMemoText), end == std::string::npos ? std::string::npos : end - size_t(kFmtMemoText));
  return ansi->ToUtf8(text);
}

std::string GraphicContent(const std::string& stored) {
  if (stored.size() >= size_t(kPicturePrefix) && static_cast<uint8_t>(stored[0]) == 1 && stored[1] == 0 &&
      stored[2] == 0 && (stored[3] == 1 || stored[3] == 2)) {
    const uint32_t len = getLE32(reinterpret_cast<const uint8_t*>(stored.data()) + 4);
    if (len == stored.size() - size_t(kPicturePrefix)) return stored.substr(size_t(kPicturePrefix));
  }
  return stored;
}

}  // namespace kwt
