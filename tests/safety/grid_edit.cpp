// kwt_grid_edit: one edit as the inspector's grid makes it, for the safety
// tests (a program of its own, so that a test can refuse it, kill it at any
// write or let its disk run full).
//
//   kwt_grid_edit TABLE.DB ROW FIELD VALUE
//
// Opens the table with the dataset layer as the inspector does, moves to row
// ROW (1-based, in the table's order), changes FIELD to VALUE, posts and
// flushes, then ends at once without closing the table: as if the window,
// idle after the post, were killed. What the post wrote must be on disk by
// then. Passwords come from KWT_PASSWORD, as for kwt-cli.
//
// Exit 0 after the flush; 1 with "Fehler: <German message>" on stderr when
// the engine refuses or fails (the table is then closed as the window would
// close it); 2 on bad arguments.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "cli/password_prompt.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/table.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "Aufruf: kwt_grid_edit TABELLE.DB ZEILE FELD WERT\n";
    return 2;
  }
  const int row = std::atoi(argv[2]);
  kwt::cli::InstallPasswordPrompt();
  try {
    kwt::TTable t("Table1");
    t.SetTableName(argv[1]);
    t.Open();
    if (!t.MoveToRow(row - 1)) {
      std::cerr << "Fehler: Zeile " << row << " gibt es nicht\n";
      return 1;
    }
    t.Edit();
    t.FieldByName(argv[3]).SetAsString(argv[4]);
    t.Post();
    t.Handle()->Flush();
    std::cout << "gespeichert\n" << std::flush;
    ::_exit(0);
  } catch (const std::exception& e) {
    std::cerr << "Fehler: " << e.what() << "\n";
    return 1;
  }
}
