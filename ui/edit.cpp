/*
 * Sets a new edit's height to kDefaultHeight, keeping its width.
 */
#include "ui/edit.h"

namespace kwt::ui {

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) { resize(width(), kDefaultHeight); }

}  // namespace kwt::ui
