// The main window: the logo, the command buttons, the status line and the
// progress bar, and the dialogs the commands share.
//
// Each button runs its command handler (Button1Click ... BitBtn7Click, bodies
// in form1_handlers.cpp) through RunCommand, which
//  - runs one command at a time: a click on a command button while another
//    command runs (and pumps messages) does nothing, and the window stays
//    responsive;
//  - closes Table1 and Table2 when the handler has returned or failed, so
//    that no table stays held between commands;
//  - shows a failure that escapes the handler in the application's error box,
//    and after it a failure of closing a table;
//  - keeps the window open while a command runs when the user closes it (the
//    caption goes blank at once), and closes it as soon as the command has
//    returned.
#pragma once

#include <memory>

#include "engine/dataset/tsession.h"
#include "engine/dataset/ttable.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/form.h"

namespace kwt {

class FormBarProgress;

class TForm1 : public ui::TForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, owned by the form, in the order of creation.
  ui::TImage* Image1 = nullptr;        // logo
  ui::TBitBtn* BitBtn7 = nullptr;      // "Fehler in der Datenbank beseitigen": repair
  ui::TButton* Button1 = nullptr;      // "Vollreorg": full reorganisation
  ui::TBitBtn* BitBtn5 = nullptr;      // "Indexe neu Aufbauen": index rebuild
  ui::TBitBtn* BitBtn6 = nullptr;      // "Tabelle bereinigen": packing
  ui::TButton* Button2 = nullptr;      // "Tabelle umbenennen": rename
  ui::TButton* Button3 = nullptr;      // "Tabelle leeren": empty
  ui::TBitBtn* BitBtn1 = nullptr;      // "Tabelle löschen": delete
  ui::TBitBtn* BitBtn3 = nullptr;      // "Tabelle &Struktur kopieren": structure copy
  ui::TBitBtn* BitBtn4 = nullptr;      // "Tabellen zusammenführen": merge
  ui::TLabel* Label1 = nullptr;        // status line, "..." at start
  ui::TProgressBar* ProgressBar1 = nullptr;  // 0 to 100
  ui::TBitBtn* BitBtn2 = nullptr;      // "&Tabelle Testen": inspector
  ui::TOpenDialog* OpenDialog1 = nullptr;    // picks the table of every command
  ui::TSaveDialog* SaveDialog1 = nullptr;    // picks the target of a structure copy
  TTable Table1{"Table1"};                   // source table of a command
  TTable Table2{"Table2"};                   // work table: twin, copy target, second table
  TSession Session1{"Session1"};             // "Amgnrvnbubw2", inactive; active during a repair

  // The command handlers, each run by its button through RunCommand.
  virtual void Button1Click();
  virtual void Button2Click();
  virtual void Button3Click();
  virtual void BitBtn1Click();
  virtual void BitBtn2Click();
  virtual void BitBtn3Click();
  virtual void BitBtn4Click();
  virtual void BitBtn5Click();
  virtual void BitBtn6Click();
  virtual void BitBtn7Click();

  // Runs `handler` as a command (see the top of this file).
  void RunCommand(void (TForm1::*handler)());
  bool CommandRunning() const { return commandRunning_; }
  // The window was asked to close while a command ran; it closes when the
  // command has returned.
  bool ClosePending() const { return closePending_; }

 protected:
  // Blanks the caption; closing the main window then ends the program.
  void FormClose(ui::TCloseAction& action) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool commandRunning_ = false;
  bool closePending_ = false;
  // ProgressBar1 as the utility library's progress bar (the binding keeps
  // it after a repair, so it lives as long as the window).
  std::unique_ptr<FormBarProgress> repairProgress_;
};

// The main window of the running program (nullptr when there is none).
inline TForm1* Form1 = nullptr;

// The logo drawing shown by Image1 (SVG).
QByteArray LogoSvg();

}  // namespace kwt
