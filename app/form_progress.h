// The main window's progress display as a command's progress sink: the text
// goes to Label1, the percentage to ProgressBar1, and pending window
// messages are processed (at most once a millisecond, so that a per-record
// pump does not dominate a long copy; the label and bar are exact whenever
// the window paints).
//
// FormBarProgress is ProgressBar1 as the bar that the table utility
// library's progress reports move (tableutil/binding.h).
#pragma once

#include <chrono>

#include <QString>

#include "commands/progress.h"
#include "tableutil/binding.h"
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

// The library and the engine call ProgressCallback on this thread, from
// within their work; the window repaints meanwhile when the last time was
// a few milliseconds ago. A click on a command button that arrives then
// does nothing while the command runs (TForm1::RunCommand).
class FormBarProgress : public TUtilProgressBar {
 public:
  explicit FormBarProgress(ui::TProgressBar& bar) : bar_(bar) {}
  void SetPosition(int position) override {
    bar_.SetPosition(position);
    if (ui::Application) ui::Application->ProcessMessagesIfDue(std::chrono::milliseconds(5));
  }

 private:
  ui::TProgressBar& bar_;
};

}  // namespace kwt
