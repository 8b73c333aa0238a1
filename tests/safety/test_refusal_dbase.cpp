// Refused writes to dBase tables write nothing: every writing command of
// kwt-cli on a .DBF with a memo file (.DBT) and a production index (.MDX)
// of two tags, under every condition that must stop it before its first
// byte: a Paradox program holding PDOXUSRS.LCK in the folder, a
// PARADOX.DRO marker, a member without write permission (the tests run as
// root, who could write it), and a dBase program's record lock on the .DBF
// (far beyond its end, where dBase and the BDE lock). The control "ohne"
// shows that each command works on the same scene.
//
// One table of cases: command x condition
// (Safety/DbaseRefused.WritesNothing/<command>_<condition>).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_table.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/run_program.h"

namespace kwt::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(KWT_BIN_DIR) + "/kwt-cli";
constexpr char kStem[] = "KUNDEN";
constexpr char kFields[] = "NR:N6, NAME:C20, NOTIZ:M";
// Where dBase IV-7 and the BDE lock record 1 of a table.
constexpr off_t kRecordLockOfRecord1 = 0xEFFFFFFEll - 1;

// A dBase IV table with memos and two tags; its second record marked deleted.
void MakeTable(const fs::path& path, const std::string& who) {
  dbase::DbfCreateOptions o;
  o.tags = {{"NAME", "NAME", "", false, false, 'C', 0}, {"NR", "NR", "", false, false, 'N', 0}};
  dbase::CreateDbfTable(path.string(), dbase::ParseFieldList(kFields, dbase::Flavour::DBase4), o);
  dbase::DbfTable t(path.string(), OpenMode::Shared);
  for (int i = 1; i <= 3; ++i) {
    Bytes rec = t.BlankRecord();
    t.SetValue(rec, 0, Value::Int(i));
    t.SetValue(rec, 1, Value::Text(who + std::to_string(i)));
    t.SetValue(rec, 2, Value::Text("Notiz " + std::to_string(i)));
    t.Append(std::move(rec));
  }
  t.SetDeleted(2, true);
  t.Flush();
  t.Close();
}

struct Scene {
  TempDir root;
  fs::path daten = root / "daten";
  fs::path frei = root / "frei";
  fs::path ablage = root / "ablage";
  fs::path table = daten / (std::string(kStem) + ".DBF");
  fs::path second = frei / "ZWEI.DBF";
  fs::path source = frei / "QUELLE.DBF";
  fs::path csv = ablage / "neu.csv";
  std::vector<std::unique_ptr<ForeignLock>> locks;

  Scene() {
    for (const fs::path& d : {daten, frei, ablage}) fs::create_directories(d);
    MakeTable(table, "Kunde");
    MakeTable(second, "Zweit");
    dbase::CreateDbfTable(source.string(), dbase::ParseFieldList("A:C5, B:D", dbase::Flavour::DBase4));
    WriteFile(csv, "NR,NAME,NOTIZ\r\n7,Neu,Hallo\r\n");
  }
  fs::path Member(const std::string& ext) const { return daten / (kStem + ext); }
};

struct Command {
  const char* name;
  std::function<ProgramRun(const Scene&)> make;
};

ProgramRun Cli(std::vector<std::string> args, std::string in = "") {
  args.insert(args.begin(), kCli);
  return {args, {}, {}, in};
}

const Command kCommands[] = {
    {"load", [](const Scene& s) { return Cli({"load", s.table}, s.csv); }},
    {"merge", [](const Scene& s) { return Cli({"merge", s.table, s.second}); }},
    {"empty", [](const Scene& s) { return Cli({"empty", s.table}); }},
    {"reorg", [](const Scene& s) { return Cli({"reorg", s.table}); }},
    {"pack", [](const Scene& s) { return Cli({"pack", s.table}); }},
    {"reindex", [](const Scene& s) { return Cli({"reindex", s.table}); }},
    {"repair", [](const Scene& s) { return Cli({"repair", s.table}); }},
    {"copystructure", [](const Scene& s) { return Cli({"copy-structure", "--replace", s.source, s.table}); }},
    {"rename", [](const Scene& s) { return Cli({"rename", s.table, "ANDERS.DBF"}); }},
    {"delete", [](const Scene& s) { return Cli({"delete", s.table}); }},
    {"create", [](const Scene& s) { return Cli({"create", "--replace", s.table, "A:C5"}); }},
};

struct Condition {
  const char* name;
  std::function<void(Scene&)> apply;
  bool refused;  // false: the control, where the command must work
  std::vector<std::string> words;
};

const std::vector<std::string> kLocked = {"gesperrt"};
const std::vector<std::string> kWriteProtected = {"schreibgeschützt", "Schreibschutz", "Schreibrecht",
                                                  "nur zum Lesen", "nur lesbar"};

void ReadOnly(Scene& s, const std::string& ext) {
  ASSERT_TRUE(fs::exists(s.Member(ext))) << s.Member(ext);
  fs::permissions(s.Member(ext), fs::perms(0444));
}

const Condition kConditions[] = {
    {"ohne", [](Scene&) {}, false, {}},
    {"PdoxusrsGehalten",
     [](Scene& s) {
       s.locks.push_back(std::make_unique<ForeignLock>((s.daten / "PDOXUSRS.LCK").string(),
                                                       ForeignLock::Kind::ClassicWrite, std::string(4, '\0')));
     },
     true, kLocked},
    {"ParadoxDro", [](Scene& s) { WriteFile(s.daten / "PARADOX.DRO", ""); }, true, {"PARADOX.DRO"}},
    {"DbfNurLesbar", [](Scene& s) { ReadOnly(s, ".DBF"); }, true, kWriteProtected},
    {"DbtNurLesbar", [](Scene& s) { ReadOnly(s, ".DBT"); }, true, kWriteProtected},
    {"MdxNurLesbar", [](Scene& s) { ReadOnly(s, ".MDX"); }, true, kWriteProtected},
    {"DbaseSatzsperre",
     [](Scene& s) {
       s.locks.push_back(std::make_unique<ForeignLock>(s.table.string(), ForeignLock::Kind::ClassicWrite, "",
                                                       kRecordLockOfRecord1, 1));
     },
     true, kLocked},
};

using Case = std::tuple<Command, Condition>;

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Condition& c, std::ostream* os) { *os << c.name; }

class DbaseRefused : public ::testing::TestWithParam<Case> {};

TEST_P(DbaseRefused, WritesNothing) {
  const auto& [command, condition] = GetParam();
  Scene s;
  condition.apply(s);
  if (HasFatalFailure()) return;
  ProgramRun run = command.make(s);
  run.unset = {"LD_PRELOAD", "KWT_DBASE_LEVEL"};

  const auto before = FolderState(s.root.path());
  const ProgramResult r = RunProgram(run);
  const auto after = FolderState(s.root.path());
  const std::vector<std::string> changes = StateChanges(before, after);
  const std::string said = "\n" + r.How() + "\nstdout: " + r.out + "\nstderr: " + r.err;

  if (!condition.refused) {
    EXPECT_TRUE(r.Exited(0)) << "the control run must succeed:" << said;
    EXPECT_FALSE(changes.empty()) << "the control run changed nothing:" << said;
    return;
  }
  EXPECT_TRUE(r.Exited(1)) << "a refusal ends with exit code 1:" << said;
  bool named = condition.words.empty();
  std::string words;
  for (const std::string& w : condition.words) {
    named = named || r.err.find(w) != std::string::npos;
    words += " \"" + w + "\"";
  }
  EXPECT_TRUE(named) << "the message names the reason with none of" << words << ":" << said;
  std::string list;
  for (const std::string& c : changes) list += "\n  " + c;
  EXPECT_TRUE(changes.empty()) << "the refused command changed " << changes.size() << " entries:" << list << said;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Safety, DbaseRefused,
                         ::testing::Combine(::testing::ValuesIn(kCommands), ::testing::ValuesIn(kConditions)), CaseName);

}  // namespace
}  // namespace kwt::test
