// The command handlers of the main window. Each runs inside
// TForm1::RunCommand: one command at a time, failures shown in the error box.
// The work itself is done by the command functions of commands/, which
// kwt-cli shares; the handlers ask for the tables and show the progress.
#include <stdexcept>

#include <QFile>

#include "app/form1.h"
#include "app/form2.h"
#include "app/form_progress.h"
#include "commands/clean_up.h"
#include "commands/index_pack.h"
#include "commands/merge.h"
#include "commands/reorg.h"
#include "commands/repair.h"
#include "commands/structure_copy.h"
#include "commands/table_ops.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/text/utf8.h"
#include "ui/application.h"
#include "ui/dialogs.h"

namespace kwt {

namespace {
// The path as the file system spells it.
std::string PathOf(const QString& dialogFileName) { return QFile::encodeName(dialogFileName).toStdString(); }

// A path in a message: bytes that are no UTF-8 shown escaped.
QString Shown(const std::string& path) { return QString::fromStdString(ValidUtf8(path)); }

// The repair's outcome in the window's message boxes.
class WindowRepairMessages : public RepairMessages {
 public:
  void ShowError(const std::string& text) override {
    ui::MessageDlg(QString::fromStdString(text), ui::mtError, ui::mbOK);
  }
  void ShowMessage(const std::string& text) override { ui::ShowMessage(QString::fromStdString(text)); }
};

}  // namespace

// "Vollreorg": full reorganisation. A table of the user's under the twin's
// name is replaced only when the user says so.
void TForm1::Button1Click() {
  if (!OpenDialog1->Execute()) return;
  FormProgress progress(*Label1, *ProgressBar1);
  FullReorg(Table1, Table2, PathOf(OpenDialog1->FileName()), progress, [](const std::string& twin) {
    return ui::MessageDlg(QStringLiteral("Die Tabelle %1 existiert bereits. Soll sie überschrieben werden?")
                              .arg(Shown(twin)),
                          ui::mtConfirmation, ui::mbYes | ui::mbNo) == ui::mrYes;
  });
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
  RegenerateIndexesAt(Table1, PathOf(OpenDialog1->FileName()),
                      [] { ui::ShowMessage(QStringLiteral("Indexe aufgebaut")); });
}

// "Tabelle bereinigen": packing, as BitBtn5Click.
void TForm1::BitBtn6Click() {
  OpenDialog1->SetTitle(QStringLiteral("Haupttabelle"));
  if (!OpenDialog1->Execute()) return;
  PackTableAt(Table1, PathOf(OpenDialog1->FileName()), [] { ui::ShowMessage(QStringLiteral("Tabelle gepackt")); });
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
