// The command handlers of the main window. Each runs inside
// TForm1::RunCommand: one command at a time, failures shown in the error box.
#include "app/form1.h"

namespace kwt {

// "Vollreorg": full reorganisation.
void TForm1::Button1Click() {}

// "Tabelle umbenennen": rename.
void TForm1::Button2Click() {}

// "Tabelle leeren": empty.
void TForm1::Button3Click() {}

// "Tabelle löschen": delete.
void TForm1::BitBtn1Click() {}

// "&Tabelle Testen": the inspector window.
void TForm1::BitBtn2Click() {}

// "Tabelle &Struktur kopieren": structure copy.
void TForm1::BitBtn3Click() {}

// "Tabellen zusammenführen": merge.
void TForm1::BitBtn4Click() {}

// "Indexe neu Aufbauen": index rebuild.
void TForm1::BitBtn5Click() {}

// "Tabelle bereinigen": packing.
void TForm1::BitBtn6Click() {}

// "Fehler in der Datenbank beseitigen": repair.
void TForm1::BitBtn7Click() {}

}  // namespace kwt
