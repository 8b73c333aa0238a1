// The command handlers of the main window. Each runs inside
// TForm1::RunCommand: one command at a time, failures shown in the error box.
// The work itself is done by the command functions of commands/, which
// kwt-cli shares; the handlers ask for the tables and show the progress.
#include <QFile>

#include "app/form1.h"
#include "app/form_progress.h"
#include "commands/merge.h"
#include "commands/reorg.h"
#include "commands/structure_copy.h"
#include "commands/table_ops.h"
#include "engine/family.h"
#include "ui/dialogs.h"

namespace kwt {

namespace {
// The path as the file system spells it.
std::string PathOf(const QString& dialogFileName) { return QFile::encodeName(dialogFileName).toStdString(); }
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
void TForm1::BitBtn2Click() {}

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

// "Indexe neu Aufbauen": index rebuild.
void TForm1::BitBtn5Click() {}

// "Tabelle bereinigen": packing.
void TForm1::BitBtn6Click() {}

// "Fehler in der Datenbank beseitigen": repair.
void TForm1::BitBtn7Click() {}

}  // namespace kwt
