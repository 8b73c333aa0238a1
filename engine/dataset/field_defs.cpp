// TFieldDefs and TIndexDefs: the definitions of a table's fields and indexes,
// read from an open or closed table and used to create one.
#include "engine/dataset/ttable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "engine/dataset/dataset_rules.h"
#include "engine/dataset/dbase_storage.h"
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

}  // namespace

using dataset_detail::DefSize;
using dataset_detail::SameName;

namespace {

// The definition of stored field `f` of a table with code page `cp`.
TFieldDef DefOf(const FieldDesc& f, const Codepage& cp, bool required, const TableTraits& origin) {
  TFieldDef d;
  d.Name = cp.ToUtf8(f.name);
  d.DataType = ToFieldType(f.type);
  d.Size = DefSize(f);
  d.Required = required;
  d.Origin = origin;
  return d;
}

}  // namespace

void TFieldDefs::UpdateFromStorage() {
  // A table whose storage is not Paradox's: its fields as the storage
  // presents them (closed: opened for as long as this takes).
  std::unique_ptr<TableStorage> tmp;
  TableStorage* t = owner_.Storage();
  if (!t) {
    tmp = std::make_unique<DbaseStorage>(owner_.FullPath(), OpenMode::Shared);
    t = tmp.get();
  }
  TableTraits tr;
  tr.codepage = t->CodepageNumber();
  for (const FieldDesc& f : t->Fields()) items_.push_back(DefOf(f, t->Cp(), false, tr));
  if (tmp) tmp->Close();
}

void TFieldDefs::Update() {
  items_.clear();
  if (owner_.Active() ? !owner_.Handle() : IsDbaseTablePath(owner_.FullPath())) {
    UpdateFromStorage();
    return;
  }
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
  for (size_t i = 0; i < t->Fields().size(); ++i)
    items_.push_back(DefOf(t->Fields()[i], t->Cp(),
                           owner_.Active() ? owner_.FieldRequired(int(i)) : i < required.size() && required[i], tr));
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
  // A dBase table has no primary key, and its indexes are kept by the
  // table itself (its .MDX tags and .NDX files are not Paradox indexes).
  if (owner_.Active() ? !owner_.Handle() : IsDbaseTablePath(owner_.FullPath())) return;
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

}  // namespace kwt
