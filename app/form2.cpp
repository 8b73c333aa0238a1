/*
 * Destroying the window nulls the global Form2 only if it points here.
 */
#include "app/form2.h"

namespace kwt {

TForm2::TForm2(QWidget* parent) : ui::TForm(parent) { setObjectName(QStringLiteral("Form2")); }

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
}

}  // namespace kwt
