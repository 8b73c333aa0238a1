// The main window's progress display as a command's progress sink: the text
// goes to Label1, the percentage to ProgressBar1, and pending window
// messages are processed (at most once a millisecond, so that a per-record
// pump does not dominate a long copy; the label and bar are exact whenever
// the window paints).
#pragma once

#include <QString>

#include "commands/progress.h"
#include "ui/application.h"
#include "ui/controls.h"

namespace kwt {

class FormProgress : public ProgressSink {
 public:
  FormProgress(ui::TLabel& label, ui::TProgressBar& bar) : label_(label), bar_(bar) {}
  void SetText(const std::string& text) override { label_.SetCaption(QString::fromStdString(text)); }
  void SetPosition(int percent) override { bar_.SetPosition(percent); }
  void ProcessMessages() override {
    if (ui::Application) ui::Application->ProcessMessagesIfDue();
  }

 private:
  ui::TLabel& label_;
  ui::TProgressBar& bar_;
};

}  // namespace kwt
