/*
 * Lists the lock files of a folder with their state and age, or removes the stale ones and reports
 * what went and what stayed. Locks reads the arguments and picks one of the two ways; the engine
 * does the work on the files, and the helpers here only word its findings. Exceptions from either
 * way end in Locks as a message and exit code 1.
 */
#include "cli/locks_cli.h"

#include <time.h>

#include <exception>

#include "engine/io/lock_files.h"

namespace kwt::cli {

namespace {

// The plural passed in has to be the dative that "vor" asks for, hence "Tagen".
std::string Plural(int64_t n, const char* one, const char* many) {
  return "vor " + std::to_string(n) + " " + (n == 1 ? one : many);
}

// The order matters: the holder is looked at only for a regular file that could be checked.
std::string State(const LockFileInfo& f) {
  if (!f.regular) return "keine gewöhnliche Datei";
  if (!f.readable) return "kann nicht geprüft werden";
  if (!f.holder.held) return "frei (Überbleibsel)";
  std::string s = "gehalten";
  // A holder may be known without its process; then the text stays at "gehalten".
  if (f.holder.pid > 0)
    s += " von Prozess " + std::to_string(f.holder.pid) + (f.holder.program.empty() ? "" : " (" + f.holder.program + ")");
  return s;
}

void List(const std::string& folder, std::ostream& out) {
  const std::vector<LockFileInfo> files = ListLockFiles(folder);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  if (files.empty()) out << "Keine Sperrdateien in " << folder << "\n";
  for (const LockFileInfo& f : files) {
    // Division drops fractions of a second, so a time less than one second ahead still reads as 0
    // seconds.
    out << f.name << ": " << State(f) << ", geändert " << AgeText((nowNs - f.mtimeNs) / 1'000'000'000) << ", "
        << f.size << (f.size == 1 ? " Byte" : " Bytes");
    for (const std::string& n : f.content.netFiles) out << ", Netzdatei " << n;
    for (const std::string& n : f.content.names) out << ", Eintrag „" << n << "“";
    out << "\n";
  }
  if (FolderMarkedReadOnly(folder))
    out << kReadOnlyDirMarker << ": der Ordner ist als schreibgeschützt gekennzeichnet\n";
}

}  // namespace

// Units are rounded down: 5400 seconds give 5400 / 3600 = 1, "vor 1 Stunde".
std::string AgeText(int64_t s) {
  if (s < 0) return "in der Zukunft";
  if (s < 60) return Plural(s, "Sekunde", "Sekunden");
  if (s < 3600) return Plural(s / 60, "Minute", "Minuten");
  if (s < 86400) return Plural(s / 3600, "Stunde", "Stunden");
  return Plural(s / 86400, "Tag", "Tagen");
}

int Locks(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool removeStale = false;
  std::string folder;
  for (const std::string& a : args) {
    // A repeated option fails this test and ends as a wrong call below.
    if (a == "--remove-stale" && !removeStale) {
      removeStale = true;
    } else if (a.rfind("--", 0) == 0 || !folder.empty()) {
      err << "Aufruf: kwt-cli locks [--remove-stale] ORDNER\n";
      return 2;
    } else {
      folder = a;
    }
  }
  if (folder.empty()) {
    err << "Aufruf: kwt-cli locks [--remove-stale] ORDNER\n";
    return 2;
  }
  try {
    if (!removeStale) {
      List(folder, out);
      return 0;
    }
    const StaleRemoval r = RemoveStaleLockFiles(folder);
    bool failed = false;
    for (const std::string& n : r.removed) out << "entfernt: " << n << "\n";
    for (const auto& [name, why] : r.kept) {
      out << "bleibt: " << name << " (" << why << ")\n";
      // Only a failed removal changes the exit code; files kept for other reasons do not. The test
      // depends on the wording of the engine's reason.
      if (why.rfind("kann nicht entfernt", 0) == 0) failed = true;
    }
    if (r.removed.empty() && r.kept.empty()) out << "Keine Sperrdateien in " << folder << "\n";
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    err << "Fehler: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kwt::cli
