// The command handlers of the main window. Each runs inside
// TForm1::RunCommand: one command at a time, failures shown in the error box.
// The work itself is done by the command functions of commands/, which
// kwt-cli shares; the handlers ask for the tables and show the progress.
#include <stdexcept>

#include <QFile>

#include "app/form1.h"
#include "app/form2.h"
#include "app/form_progress.h"
#include "commands/merge.h"
#include "commands/reorg.h"
#include "commands/repair.h"
#include "commands/structure_copy.h"
#include "commands/table_ops.h"
#include "engine/dbi.h"
#include "engine/errors.h"
#include "engine/family.h"
#include "tableutil/pack.h"
#include "ui/application.h"
#include "ui/dialogs.h"

namespace kwt {

namespace {
// The path as the file system spells it.
std::string PathOf(const QString& dialogFileName) { return QFile::encodeName(dialogFileName).toStdString(); }

// The repair's outcome in the window's message boxes.
class WindowRepairMessages : public RepairMessages {
 public:
  void ShowError(const std::string& text) override {
    ui::MessageDlg(QString::fromStdString(text), ui::mtError, ui::mbOK);
  }
  void ShowMessage(const std::string& text) override { ui::ShowMessage(QString::fromStdString(text)); }
};

// The clean-up of the commands that hold Table1 exclusively: closed (a
// table whose closing fails is closed all the same), then shared again.
void CloseAndShare(TTable& table) {
  try {
    table.Close();
  } catch (...) {
    table.SetExclusive(false);
    throw;
  }
  table.SetExclusive(false);
}

// Table1 opened exclusively on the chosen table for `work`, closed and
// shared again afterwards, whether the work completed or raised.
template <class Work>
void WithTable1Exclusive(TTable& table1, const std::string& path, Work&& work) {
  table1.Close();
  table1.SetExclusive(true);
  RunThenCleanUp(
      [&] {
        table1.SetTableName(path);
        table1.Open();
        work();
      },
      [&] { CloseAndShare(table1); });
}
}  // namespace

// "Vollreorg": full reorganisation.
void TForm1::Button1Click() {
  if (!OpenDialog1->Execute()) return;
  FormProgress progress(*Label1, *ProgressBar1);
  FullReorg(Table1, Table2, PathOf(OpenDialog1->FileName()), progress);
}

// "Tabelle umbenennen": rename.
void TForm1::Button2Click() {
  if (!OpenDialog1->Execute()) return;
  const std::string path = PathOf(OpenDialog1->FileName());
  ProbeTable(Table1, path);
  const QString answer = ui::InputBox(QStringLiteral("Neuer Tabellenname"), QStringLiteral("Neuer Name"),
                                      QString::fromStdString(FilePart(path)));
  RenameTableTo(Table1, path, QFile::encodeName(answer).toStdString());
}

// "Tabelle leeren": empty.
void TForm1::Button3Click() {
  if (!OpenDialog1->Execute()) return;
  EmptyTableRecords(Table1, PathOf(OpenDialog1->FileName()));
}

// "Tabelle löschen": delete.
void TForm1::BitBtn1Click() {
  if (!OpenDialog1->Execute()) return;
  DeleteTableAt(Table1, PathOf(OpenDialog1->FileName()));
}

// "&Tabelle Testen": the inspector window.
void TForm1::BitBtn2Click() {
  if (!OpenDialog1->Execute()) return;
  if (!Form2) throw std::logic_error("Das Fenster Form2 fehlt");
  Form2->Table1.Close();
  Form2->Table1.SetTableName(PathOf(OpenDialog1->FileName()));
  Form2->Table1.SetIndexName("");
  Form2->ShowModal();
}

// "Tabelle &Struktur kopieren": structure copy.
void TForm1::BitBtn3Click() {
  if (!OpenDialog1->Execute()) return;
  if (!SaveDialog1->Execute()) return;
  FormProgress progress(*Label1, *ProgressBar1);
  CopyStructure(Table1, Table2, PathOf(OpenDialog1->FileName()), PathOf(SaveDialog1->FileName()), progress);
}

// "Tabellen zusammenführen": merge.
void TForm1::BitBtn4Click() {
  OpenDialog1->SetTitle(QStringLiteral("Haupttabelle"));
  if (!OpenDialog1->Execute()) return;
  OpenMainTable(Table1, PathOf(OpenDialog1->FileName()));
  OpenDialog1->SetTitle(QStringLiteral("2. Tabelle"));
  if (!OpenDialog1->Execute()) return;
  FormProgress progress(*Label1, *ProgressBar1);
  MergeInto(Table1, Table2, PathOf(OpenDialog1->FileName()), progress);
}

// "Indexe neu Aufbauen": index rebuild. The message shows while the table is
// still held; a regeneration that failed shows the engine's message instead.
void TForm1::BitBtn5Click() {
  OpenDialog1->SetTitle(QStringLiteral("Haupttabelle"));
  if (!OpenDialog1->Execute()) return;
  WithTable1Exclusive(Table1, PathOf(OpenDialog1->FileName()), [&] {
    Check(DbiRegenIndexes(Table1.Handle()));
    ui::ShowMessage(QStringLiteral("Indexe aufgebaut"));
  });
}

// "Tabelle bereinigen": packing, as BitBtn5Click.
void TForm1::BitBtn6Click() {
  OpenDialog1->SetTitle(QStringLiteral("Haupttabelle"));
  if (!OpenDialog1->Execute()) return;
  WithTable1Exclusive(Table1, PathOf(OpenDialog1->FileName()), [&] {
    Check(PackTable(Table1));
    ui::ShowMessage(QStringLiteral("Tabelle gepackt"));
  });
}

// "Fehler in der Datenbank beseitigen": repair. The hourglass shows and
// Session1 is active while the utility library works (commands/repair.h);
// ProgressBar1 follows the library's progress and keeps its last position.
void TForm1::BitBtn7Click() {
  OpenDialog1->SetTitle(QStringLiteral("Defekte Datenbank"));
  if (!OpenDialog1->Execute()) return;
  ui::ScopedCursor hourglass(ui::crHourGlass);
  RunThenCleanUp(
      [&] {
        Session1.SetActive(true);
        WindowRepairMessages messages;
        RepairThroughUtility(PathOf(OpenDialog1->FileName()), repairProgress_.get(), messages);
      },
      [&] { Session1.SetActive(false); });
}

}  // namespace kwt
