// The inspector window: created at start-up after the main window and kept
// hidden until the main window's "&Tabelle Testen" shows it modally. Its
// contents come with the inspector.
#pragma once

#include "ui/form.h"

namespace kwt {

class TForm2 : public ui::TForm {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;
};

// The inspector window of the running program (nullptr when there is none).
inline TForm2* Form2 = nullptr;

}  // namespace kwt
