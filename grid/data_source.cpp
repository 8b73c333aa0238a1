/*
 * Hands table changes and write requests to the registered links in the order they were added,
 * holding table and links as plain pointers it never deletes.
 */
#include "grid/data_source.h"

#include <algorithm>

namespace kwt {

TDataSource::TDataSource(QObject* owner) : QObject(owner) {}

TDataSource::~TDataSource() = default;

void TDataSource::SetDataSet(TTable* table) {
  // Setting the same table again notifies no link, so reopening it needs a direct DataSetChanged
  // call.
  if (dataSet_ == table) return;
  dataSet_ = table;
  DataSetChanged();
}

void TDataSource::DataSetChanged() {
  // A link may remove itself while it is told.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links)
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->DataSetChanged();
}

void TDataSource::UpdateRecord() {
  const std::vector<TDataLink*> links = links_;
  // An exception from one link leaves the loop, so later links are not asked to write.
  for (TDataLink* l : links)
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->UpdateRecord();
}

void TDataSource::AddLink(TDataLink* link) {
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) { std::erase(links_, link); }

}  // namespace kwt
