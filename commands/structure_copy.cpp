#include "commands/structure_copy.h"

#include <cctype>
#include <filesystem>

#include "engine/family.h"
#include "engine/family_swap.h"
#include "engine/file_io.h"
#include "engine/passwords.h"

namespace kwt {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file a table name stands for (a name without extension names the .DB
// of that stem, as opening it would).
std::string TableFile(const std::string& path) {
  if (FilePart(path).find('.') == std::string::npos && !FileExists(path)) return path + ".DB";
  return path;
}

// Whether `target` names the table `source`: the same text, the same file,
// or the same folder and the same name in another letter case (on a file
// system that tells them apart, creating it would take the source's
// companions, which are found in any letter case).
bool SameTable(const std::string& source, const std::string& target) {
  if (target == source) return true;
  const std::string a = TableFile(source), b = TableFile(target);
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  if (Upper(FilePart(a)) != Upper(FilePart(b))) return false;
  const auto folder = [](const std::string& p) {
    std::error_code e;
    return std::filesystem::weakly_canonical(DirPart(p).empty() ? "." : DirPart(p), e);
  };
  return folder(a) == folder(b);
}

}  // namespace

void CopyStructure(TTable& table1, TTable& table2, const std::string& source, const std::string& target,
                   ProgressSink& progress) {
  if (SameTable(source, target)) return;
  FinishInterruptedReplace(source);
  FinishInterruptedReplace(TableFile(target));
  table1.Close();
  table1.SetTableName(source);
  table2.Close();
  table2.SetTableName(target);

  // The definitions come from the header alone: a table whose data blocks
  // are damaged still gives its structure. A protected one gives it only
  // with its password (the copy is protected alike).
  RequirePassword(table1.FullPath());
  table1.IndexDefs().Update();
  table1.FieldDefs().Update();
  table2.FieldDefs().Clear();
  table2.IndexDefs().Clear();
  for (int i = 0; i < table1.FieldDefs().Count(); ++i) table2.FieldDefs().Add(table1.FieldDefs()[i]);
  table2.IndexDefs().Assign(table1.IndexDefs());
  table2.CreateTable();
  table2.Open();
  table2.Close();

  progress.SetText("fertig");
  progress.SetPosition(0);
}

}  // namespace kwt
