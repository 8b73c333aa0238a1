// The dataset layer: `TTable`, its fields (`TField`), field definitions
// (`TFieldDefs`) and index definitions (`TIndexDefs`), in the shape the
// maintenance commands use. Text is UTF-8 here; the table's code page is
// handled underneath. Failures raise EDBEngineError with German messages;
// the layer's own refusals carry the component name ("Table1: ...").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dataset/paradox_storage.h"
#include "engine/dataset/table_storage.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/field_type.h"
#include "engine/paradox/table.h"
#include "engine/paradox/unique_values.h"

namespace kwt {

class TTable;
struct DatabaseHandle;

// What a table created from field definitions inherits from the table the
// definitions were read from: level, block size and language driver.
struct TableTraits {
  int level = 0;  // 3, 4, 5, 7
  int blockSize = 0;
  int codepage = 0;
  uint8_t sortCode = 0;
  std::string sortName;
  uint32_t passwordKey = 0;  // a protected table's key: a copy is protected alike
};

// Placement of a field's text in a view's cell.
enum class TFieldAlign { Left, Right, Center };

struct TFieldDef {
  std::string Name;  // UTF-8
  TFieldType DataType = ftUnknown;
  int Size = 0;  // Alpha/Bytes: width; BLOBs: leader bytes; BCD: decimals; else 0
  bool Required = false;
  std::optional<TableTraits> Origin;  // set when read from a table
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TTable& owner) : owner_(owner) {}
  // Reads the definitions of the table named by the owner (open or not).
  void Update();
  void Clear() { items_.clear(); }
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // Adds a copy of `def`, origin included.
  TFieldDef& Add(const TFieldDef& def);
  int Count() const { return int(items_.size()); }
  TFieldDef& operator[](int i) { return items_.at(size_t(i)); }
  const TFieldDef& operator[](int i) const { return items_.at(size_t(i)); }
  const std::vector<TFieldDef>& Items() const { return items_; }

 private:
  void UpdateFromStorage();

  TTable& owner_;
  std::vector<TFieldDef> items_;
};

enum TIndexOption { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16, ixNonMaintained = 32 };

struct TIndexDef {
  std::string Name;    // empty for the primary index
  std::string Fields;  // field names separated by ';'
  unsigned Options = 0;
  std::string DescFields;     // descending fields of a mixed index
  std::string CaseInsFields;  // case-insensitive fields of a mixed index
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TTable& owner) : owner_(owner) {}
  void Update();
  void Clear() { items_.clear(); origin_.reset(); }
  TIndexDef& Add(const std::string& name, const std::string& fields, unsigned options);
  // Copies all definitions of `other`, with their lists of single
  // descending or case-insensitive fields.
  void Assign(const TIndexDefs& other);
  int Count() const { return int(items_.size()); }
  TIndexDef& operator[](int i) { return items_.at(size_t(i)); }
  const TIndexDef& operator[](int i) const { return items_.at(size_t(i)); }
  const std::vector<TIndexDef>& Items() const { return items_; }
  const std::optional<TableTraits>& Origin() const { return origin_; }

 private:
  TTable& owner_;
  std::vector<TIndexDef> items_;
  std::optional<TableTraits> origin_;
};

class TField {
 public:
  TField(TTable& t, int index) : t_(&t), index_(index), serial_(NewSerial()) {}
  const std::string& FieldName() const;
  TFieldType DataType() const;
  int Size() const;
  int Index() const { return index_; }
  bool Required() const;
  bool IsBlob() const;

  bool IsNull() const;
  // Integer value; raises for fields that hold no number.
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  // Text of the value in the regional formats (decimal comma, dd.mm.yyyy,
  // hh:nn:ss, True/False); memos as text; binary BLOBs and Bytes fields as
  // their unchanged stored bytes.
  std::string AsString() const;
  // Sets the value from text in the same formats; an empty text clears the
  // field; text longer than an Alpha field is cut to the field's length.
  void SetAsString(const std::string& text);
  void SetAsInteger(int64_t v);
  void SetAsFloat(double v);
  // Text for display: long fields as "(MEMO)" / "(Memo)" etc.
  std::string DisplayText() const;
  // Where a view places the display text: numbers right, the rest left.
  TFieldAlign Alignment() const;
  // The stored bytes of a BLOB field (formatted memo record, graphic with
  // its 8-byte prefix ...); SetBlob stores them unchanged.
  std::string AsBlob() const;
  void SetBlob(const std::string& stored);
  // Value in the record codec's form; Text in UTF-8.
  Value GetValue() const;
  void SetValue(const Value& v);
  void Clear();
  // Takes the value of another table's field (long fields: the whole content).
  void Assign(const TField& src);

 private:
  // How Assign passes the stored bytes of a source field on: worked out at
  // the first Assign from that field and kept while neither table is read
  // anew (a field lives as long as its table stays open).
  struct AssignPlan {
    enum Kind : uint8_t { kConvert, kFixed2, kFixed4, kTime, kFloat, kLogical, kAlpha, kBytes, kBlob };
    const TField* src = nullptr;
    uint64_t srcSerial = 0;
    uint64_t reloads = 0;  // Table::ReloadEpoch() when it was made
    Kind kind = kConvert;
    bool memo = false;      // kBlob: a memo or binary BLOB, whose leader may hold it whole
    int from = 0, to = 0;   // offsets in the source and target records
    int width = 0, srcWidth = 0;
  };
  static uint64_t NewSerial();
  static uint64_t Reloads();
  // For a kBlob plan: the length of a content that the source field's
  // stored leader `p` holds whole and the target's leader takes (0: blank),
  // or -1 when it lies in the .MB or does not fit. Good only for a source
  // record as stored (a record being edited may have it pending instead).
  static int64_t LeaderContent(const AssignPlan& pl, const uint8_t* p);
  void MakePlan(const TField& src);
  // Assign by the stored bytes when they are exactly what the value would
  // be stored as; false (nothing done) when the value has to be converted.
  bool AssignStored(const TField& src, const uint8_t* rec);
  // Assign past the fast path of Assign: makes the plan when needed.
  void AssignByPlan(const TField& src);
  [[gnu::noinline]] void AssignFetching(const TField& src);
  void AssignValue(const TField& src, const FieldDesc& f, const FieldDesc& s);

  TTable* t_;
  int index_;
  uint64_t serial_;  // tells this field from one that later takes its place
  AssignPlan plan_;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class FilterCondition;
struct FilterNode;

class TTable {
 public:
  explicit TTable(std::string componentName = "Table1");
  ~TTable();
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  const std::string& Name() const { return name_; }
  // Database name: an empty one means the table name is a full path.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& n);
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& n);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool e);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& n);
  // Full path of the .DB that the component names.
  std::string FullPath() const;

  void Open();
  void Close();
  bool Active() const { return table_ != nullptr; }
  void SetActive(bool a) { a ? Open() : Close(); }
  TDataSetState State() const { return state_; }
  bool ReadOnly() const;

  int FieldCount() const { return fieldCount_; }
  TField& Fields(int i) {
    if (unsigned(i) >= unsigned(fieldCount_)) RefuseFieldIndex();
    return fields_[size_t(i)];
  }
  TField* FindField(const std::string& name);
  TField& FieldByName(const std::string& name);
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  std::vector<std::string> GetFieldNames();
  std::vector<std::string> GetIndexNames();

  void CreateTable();
  void DeleteTable();
  void RenameTable(const std::string& newPath);
  void EmptyTable();

  // The cursor. While the filter is on, every move, Eof/Bof, RecNo and
  // RecordCount see only the records that match it.
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  // 1-based number of the current record in the cursor's order (index,
  // filter); -1 while a record is being inserted; 0 when there is none.
  int RecNo() const;
  int RecordCount() const;

  // ---- filter
  // The filter condition, UTF-8 (the language: filter_parser.h). Setting a
  // text that differs from the current one parses it at once: a rejected
  // expression raises EDBEngineError with a German message naming the
  // position (1-based character) and what was expected there, and the
  // condition in force stays. On an open table an edit in progress is posted
  // first, the field names are looked up (a field the table lacks is refused
  // the same way), and while Filtered() is on the condition applies at once
  // and the cursor moves to the first matching record, also when the text is
  // unchanged. An empty or blank text lets every record pass.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text);
  // Switches the condition on or off. On an open table an edit in progress
  // is posted, the matching records are selected (one pass over the table)
  // and the cursor moves to the first of them. On a closed table the switch
  // is only stored: Open applies it, and fails (the table stays closed) when
  // the condition names a field the table lacks. A failed switching-on
  // leaves the filter off.
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);

  // ---- rows: random access for views that show a part of the table
  // Row r (0-based) is the record that First and r calls of Next reach: the
  // cursor's order (IndexName) and the filter apply, and its record number
  // (RecNo) is r + 1. Nothing here reads the records before a row: rows are
  // found through the blocks' record counts, or through the list of matching
  // records that switching the filter on made.
  //
  // Rows of the open table (= RecordCount()); raises on a closed table.
  int RowCount() const;
  // The cursor's row; -1 while a record is being inserted or when there is
  // no record.
  int CurrentRow() const;
  // Moves the cursor to row `row`, as First and `row` calls of Next would
  // (an edit in progress is posted first). False, and nothing changes, when
  // `row` lies outside 0 .. RowCount() - 1.
  bool MoveToRow(int row);

  // Shows one row through the fields without moving the cursor and without
  // touching an edit in progress, as a grid paints its visible rows: while
  // the returned object lives, Fields(i) read that row (values, display
  // texts, BLOB contents), RecNo() is its record number and State() stays as
  // it is. The row being edited shows its edited values; kInsertRow shows
  // the record being inserted (RecNo() -1). Raises on a closed table and for
  // a row outside the table (or kInsertRow while nothing is inserted).
  // While a view lives the table must not be moved or written, and views do
  // not nest; the object must not outlive the table's opening.
  static constexpr int kInsertRow = -1;
  class RowView {
   public:
    RowView(RowView&& o) noexcept : t_(o.t_) { o.t_ = nullptr; }
    RowView(const RowView&) = delete;
    RowView& operator=(const RowView&) = delete;
    RowView& operator=(RowView&&) = delete;
    ~RowView() {
      if (t_) t_->EndView();
    }

   private:
    friend class TTable;
    explicit RowView(TTable* t) : t_(t) {}
    TTable* t_;
  };
  [[nodiscard]] RowView ViewRow(int row);

  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  bool Modified() const { return modified_; }

  // Records marked deleted (dBase tables keep them until a pack): hidden,
  // as the BDE shows such tables, or shown with the others when `on`. The
  // cursor goes to the first record. Paradox tables have none.
  void SetShowDeleted(bool on);
  bool ShowDeleted() const { return showDeleted_; }
  // Whether the current record is marked deleted.
  bool RecordDeleted();

  // The storage of the open table (null while closed).
  TableStorage* Storage() { return table_.get(); }
  // The Paradox table behind the storage, for the direct engine calls and
  // the Paradox maintenance (null while closed and for another format).
  Table* Handle() { return table_ ? table_->Paradox() : nullptr; }
  // The database of the open table (the session's database of its folder,
  // dbi.h), for the direct engine calls; valid after the table is closed.
  DatabaseHandle* DBHandle() const;

  // From now on (also after reopening), auto-increment fields at positions
  // >= `field` store the value they are given instead of being numbered on
  // Post (a copy that keeps every number; raise the counter afterwards).
  void KeepAutoIncValuesFrom(int field) {
    keptAutoIncFrom_ = field;
    if (table_) table_->KeepAutoIncValuesFrom(field);
  }

  // The record that Post stores next (an insert) gets auto-increment
  // numbers of at least `value` + 1; the counter moves only when that record
  // is stored. Cancel and a Post that stores the record forget it.
  void SetAutoIncFloor(int32_t value) { autoIncFloor_ = value; }

  // ---- used by TField
  const FieldDesc& Desc(int i) const { return descs_->at(size_t(i)); }
  // The code page of the open table's text.
  const Codepage& TextCp() const { return *cp_; }
  // (A fetched record stays valid until the cursor moves, the table is
  // written through this component or read anew: each of these forgets it.)
  const uint8_t* CurrentRecord() {
    if (view_) return view_;
    if (currentValid_ && state_ == TDataSetState::dsBrowse && table_)
      return current_.data();
    return FetchCurrentRecord();
  }
  // The current record in browse mode when it is fetched already, else null.
  const uint8_t* RecordAtHand() const { return atHand_; }
  // The record being inserted or edited, else null.
  uint8_t* EditRecordAtHand() const { return editing_; }
  void MarkModified() { modified_ = true; }
  uint8_t* EditBuffer() {
    if (view_) RefuseInView();
    if (state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsEdit) RefuseNotEditing();
    modified_ = true;
    return buffer_.data();
  }
  void CheckActive() const {
    if (!table_) RefuseInactive();
  }
  [[noreturn]] void Refuse(const std::string& text) const;
  const std::string& FieldNameUtf8(int i) const { return fieldNames_.at(size_t(i)); }
  std::string& PendingBlob(int i, bool& present);
  void SetPendingBlob(int i, std::string stored);
  bool AnyPendingBlob() const { return pendingAny_; }
  // Forgets a content set for field `i` that Post would have stored.
  void DropPendingBlob(int i) {
    if (pendingAny_) pendingBlobs_.at(size_t(i)).reset();
  }
  std::string ReadBlobOf(int i);
  bool FieldRequired(int i) const;

 private:
  friend class RowView;
  void EndView();
  void CreateSecondaryIndexes(const std::string& path, const std::vector<const TIndexDef*>& secondary);
  [[noreturn]] void RefuseInactive() const;
  [[noreturn]] void RefuseFieldIndex() const;
  [[noreturn]] void RefuseNotEditing() const;
  const uint8_t* FetchCurrentRecord();
  void CheckInactive() const;
  // Posts or cancels an edit in progress.
  void CheckBrowseMode() {
    if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) EndEdit();
  }
  void EndEdit();
  void LoadCurrent();
  void SetCursor(uint32_t pos) {
    pos_ = pos;
    ForgetCurrent();
  }
  void ForgetCurrent() {
    currentValid_ = false;
    atHand_ = nullptr;
  }
  // Every change of state_ goes through here: it keeps the pointers that
  // RecordAtHand and EditRecordAtHand give right.
  void SetState(TDataSetState s) {
    state_ = s;
    const bool editing = s == TDataSetState::dsInsert || s == TDataSetState::dsEdit;
    editing_ = editing ? buffer_.data() : nullptr;
    if (s != TDataSetState::dsBrowse) atHand_ = nullptr;
  }
  void BeginEditBuffer(bool fromCurrent);
  void ResetPending() {
    // One entry per field; only entries that were set need clearing.
    if (pendingAny_ || pendingBlobs_.size() != size_t(fieldCount_)) ClearPending();
  }
  void ClearPending();
  // The cursor order of IndexName; `refresh` when the index is being put to
  // use (a stale non-maintained index is then rebuilt).
  void RebuildOrder(bool refresh = false);
  uint32_t TablePos(uint32_t cursorPos) const;
  uint32_t CursorPosOf(uint32_t tablePos) { return indexName_.empty() ? tablePos : CursorPosInOrder(tablePos); }
  uint32_t CursorPosInOrder(uint32_t tablePos);

  std::string name_;
  std::string databaseName_;
  std::string tableName_;
  std::string indexName_;
  bool exclusive_ = false;
  std::unique_ptr<TableStorage> table_;
  // What every field access asks of the storage, kept while it is open.
  const std::vector<FieldDesc>* descs_ = nullptr;
  ParadoxStorage* paradox_ = nullptr;  // table_ when it is a Paradox table
  const Codepage* cp_ = nullptr;
  bool showDeleted_ = false;
  bool viewDeleted_ = false;  // the viewed row is marked deleted
  std::vector<TField> fields_;
  std::vector<std::string> fieldNames_;
  std::vector<bool> required_;
  TFieldDefs fieldDefs_;
  TIndexDefs indexDefs_;

  TDataSetState state_ = TDataSetState::dsInactive;
  uint32_t pos_ = 0;  // cursor position in table order
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  Bytes buffer_;  // the record being edited or inserted (kept for the next one)
  int fieldCount_ = 0;  // fields_.size(); 0 while closed
  std::vector<std::optional<std::string>> pendingBlobs_;
  bool pendingAny_ = false;  // some entry of pendingBlobs_ is set
  Bytes current_;  // copy of the current record in browse mode
  bool currentValid_ = false;
  // current_.data() while the current record is fetched in browse mode, and
  // buffer_.data() while editing or inserting; null otherwise.
  const uint8_t* atHand_ = nullptr;
  uint8_t* editing_ = nullptr;
  // Table positions in the order of the index named by IndexName (empty:
  // table order); the cursor position counts in this order.
  std::vector<uint32_t> order_;
  // Where the record at cursor position atPos_ was found, while the table's
  // layout is still atLayout_: the next position is a step from there.
  RecordPos at_;
  uint32_t atPos_ = 0;
  uint64_t atLayout_ = 0;
  bool atValid_ = false;
  bool anyRequired_ = false;
  int keptAutoIncFrom_ = INT32_MAX;
  int32_t autoIncFloor_ = INT32_MIN;  // see SetAutoIncFloor
  Bytes post_;   // the record Post stores
  Bytes probe_;  // its key with the auto-increment number it would get
  Bytes replaced_;  // the record an edit replaces or a delete removes
  // Values of the unique secondary indexes (read when first needed).
  std::unique_ptr<UniqueIndexValues> unique_;
  uint64_t uniqueReloads_ = 0;
  void CreateDbaseTable();
  // The Paradox table behind the storage (kNotSupported for another format).
  Table& ParadoxTable();
  UniqueIndexValues* UniqueValues() { return table_->SecondaryIndexFiles().empty() ? nullptr : LoadUniqueValues(); }
  UniqueIndexValues* LoadUniqueValues();

  // Filter: the text and switch as set, the parsed condition (bound to the
  // open table's fields), and while it is on the cursor positions of the
  // matching records in cursor order (the cursor then counts in this list).
  std::string filterText_;
  bool filtered_ = false;
  std::shared_ptr<const FilterNode> filterExpr_;  // null: no condition
  std::shared_ptr<const FilterCondition> condition_;  // filterExpr_ bound to the open table
  // While the filter is on with a condition: the table positions of the
  // matching records in cursor order; the cursor counts in this list.
  bool filterActive_ = false;
  std::vector<uint32_t> matches_;
  uint64_t matchesReloads_ = 0;  // Table::ReloadCount() when matches_ was made
  uint32_t CursorCount() const {
    if (filterActive_) return uint32_t(matches_.size());
    return paradox_ ? paradox_->RecordCount() : table_->RecordCount();
  }
  // The per-record steps of the cursor on the storage `s`: called with the
  // Paradox storage as its own (final) type, whose calls are direct and
  // inline, else with the interface.
  template <class S>
  const uint8_t* FetchFrom(S& s, uint32_t count);
  template <class S>
  void ReachRowIn(S& s, uint32_t row);
  void BindFilter();
  void CollectMatches();
  // Brings matches_ up to date after a write: the record at table position
  // `removed` (or none: -1) went, one came to `added` (or none: -1).
  void AdjustMatches(int64_t removed, int64_t added);
  [[noreturn]] void RefuseInView() const;
  // Reads the table's chain far enough to know whether cursor row `row`
  // exists (Table::ReadChainPast); the last row counted reads all of it.
  void ReachRow(uint32_t row);
  // The row shown by ViewRow: its record (view_ points into viewRec_ or at
  // the edit buffer), its number, and what the view replaced.
  const uint8_t* view_ = nullptr;
  bool viewOfEdit_ = false;
  int viewRecNo_ = 0;
  const uint8_t* viewSavedAtHand_ = nullptr;
  uint8_t* viewSavedEditing_ = nullptr;
  Bytes viewRec_;
};

}  // namespace kwt

namespace kwt {
// The text of a formatted memo's stored bytes: rich text ("{\rtf...") as it
// is, otherwise the plain text at offset 44 up to its NUL, as UTF-8. The
// stored text is ANSI (code page 1252) in tables of every code page.
std::string FormattedMemoText(const std::string& stored);
// For tests: with false, TField::Assign takes every value through its
// decoded form, as it does between fields of different types, instead of
// passing stored bytes on where they are what that would store.
void SetAssignByStoredBytes(bool on);
// A graphic or OLE field's content without its 8-byte prefix (when the
// prefix is present and its length agrees).
std::string GraphicContent(const std::string& stored);
}  // namespace kwt
