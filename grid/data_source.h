// The data source: the link between a table component and the data-aware
// controls that show it (the grid). The table (engine/) knows nothing of
// Qt, so whoever opens, closes, filters or moves the table tells the data
// source, which tells its controls through their data links.
#pragma once

#include <vector>

#include <QObject>

namespace kwt {

class TTable;

// What a data-aware control does when its data source calls.
class TDataLink {
 public:
  virtual ~TDataLink() = default;
  // The table was linked, opened, closed, filtered or changed elsewhere.
  virtual void DataSetChanged() = 0;
  // Write a value being edited into the table's record; may raise the
  // engine's failure (the value then stays in the control).
  virtual void UpdateRecord() = 0;
};

class TDataSource : public QObject {
  Q_OBJECT

 public:
  explicit TDataSource(QObject* owner = nullptr);
  ~TDataSource() override;
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TTable* DataSet() const { return dataSet_; }
  // Links the table (nullptr: none); the controls read it anew.
  void SetDataSet(TTable* table);

  // Call after the table was opened or closed, its filter set or switched,
  // or its records changed by anything but the linked controls: the
  // controls drop what they know and read the table anew.
  void DataSetChanged();

  // Call before the table is closed, filtered or posted by code other than
  // the controls: a control that is editing a value writes it into the
  // table's record, so that what the user typed reaches the record. A value
  // that does not convert raises the engine's message and stays in the
  // control.
  void UpdateRecord();

  // For the controls.
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

 private:
  TTable* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
};

}  // namespace kwt
