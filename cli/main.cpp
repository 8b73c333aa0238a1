// kwt-cli: the maintenance commands of kwt on the command line.
#include <cstring>
#include <iostream>
#include <string>

#include "cli/cli_commands.h"
#include "engine/errors.h"

namespace {

void Usage() {
  std::cerr << "Aufruf:\n"
               "  kwt-cli info TABELLE.DB\n"
               "  kwt-cli dump TABELLE.DB            (CSV nach stdout)\n"
               "  kwt-cli create TABELLE.DB SCHEMA   (z. B. \"*Nr:+, Name:A30, Betrag:$\")\n"
               "  kwt-cli load TABELLE.DB < daten.csv\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    Usage();
    return 2;
  }
  const std::string cmd = argv[1];
  const std::string table = argv[2];
  try {
    if (cmd == "info" && argc == 3) {
      kwt::cli::Info(table, std::cout);
    } else if (cmd == "dump" && argc == 3) {
      std::ios::sync_with_stdio(false);
      kwt::cli::Dump(table, std::cout);
    } else if (cmd == "create" && argc == 4) {
      kwt::cli::Create(table, argv[3]);
    } else if (cmd == "load" && argc == 3) {
      const long n = kwt::cli::Load(table, std::cin);
      std::cerr << n << " Datensätze angefügt\n";
    } else {
      Usage();
      return 2;
    }
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Fehler: " << e.what() << "\n";
    return 1;
  }
}
