// Refused writes write nothing: every writing command of kwt-cli and the
// grid's post, on a copy of a real table with every kind of companion (.PX,
// two secondary indexes, .MB, .VAL), under every condition that must stop
// it before its first byte: a Paradox program holding PDOXUSRS.LCK,
// PARADOX.LCK or the table's own .LCK; a PARADOX.DRO marker; a member
// without write permission (the tests run as root, who could write it); a
// wrong or missing password; a family whose members lie in different real
// folders; a family of links into a folder whose PDOXUSRS.LCK is held.
//
// Expected of a refusal: exit code 1 (never a crash), the reason in German
// on stderr (a word of the condition's list), and every entry below the test's folders as
// it was: bytes, size, mode, owner, inode, link count, modification and
// change time (access times are left out: reading is allowed); no entry
// added or removed, the folders' own times included. The conditions "ohne"
// and "KennwortRichtig" are the controls: there the same command must
// succeed and change something, which shows that a refusal comes from the
// condition and not from a command that cannot work on this table at all.
//
// One table of cases: command x condition, each a test of its own
// (Safety/Refused.WritesNothing/<command>_<condition>).
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/protected_tables.h"
#include "tests/support/run_program.h"

namespace kwt::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(KWT_BIN_DIR) + "/kwt-cli";
const std::string kGridEdit = KWT_GRID_EDIT;
// Keyed (two fields), with .PX, .X02/.Y02, .X0C/.Y0C, .MB and .VAL.
constexpr char kTableRel[] = "pxlib/TypSammlung.DB";
constexpr char kStem[] = "TypSammlung";
constexpr char kPassword[] = "geheim";

// The folders of one case below a scratch root: "daten" holds the table (or
// links to it), "frei" the tables that commands read besides, "ablage" the
// CSV input; conditions add "echt*" folders for real files behind links.
struct Scene {
  TempDir root;
  fs::path daten = root / "daten";
  fs::path frei = root / "frei";
  fs::path ablage = root / "ablage";
  fs::path table = daten / (std::string(kStem) + ".DB");
  fs::path second = frei / "Zweite.DB";  // merged into the table
  fs::path source = frei / "Quelle.DB";  // its structure is copied onto the table
  fs::path csv = ablage / "neu.csv";
  std::vector<std::unique_ptr<ForeignLock>> locks;
  std::vector<std::pair<std::string, std::string>> env;

  Scene() {
    for (const fs::path& d : {daten, frei, ablage}) fs::create_directories(d);
    CopyTable(kTableRel, daten);
    Make(second, "*Alpha:A30, *Numerisch:N, Memo:M10", "Alpha,Numerisch,Memo\r\nZusatz,99,z\r\n");
    Make(source, "*Nr:I, Name:A20, Notiz:M10", "Nr,Name,Notiz\r\n1,Anna,a\r\n");
    // With a number for the auto-increment field, which raises the counter.
    WriteFile(csv, "Alpha,Numerisch,Memo,Zähler\r\nNeu,7,Hallo,99\r\n");
  }
  fs::path Member(const std::string& ext) const { return daten / (kStem + ext); }
  // The table's family files (not the lock files conditions add).
  std::vector<fs::path> Members() const {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(daten))
      if (e.path().stem() == kStem && e.path().extension() != ".LCK") v.push_back(e.path());
    return v;
  }
  void Hold(const fs::path& lockFile) {
    // What a Paradox session's lock file holds: the path of its net file.
    const std::string netRecord = std::string("\x01\x00", 2) + "\\\\SRV\\DATEN\\PDOXUSRS.NET" + std::string(2, '\0');
    locks.push_back(std::make_unique<ForeignLock>(lockFile.string(), ForeignLock::Kind::ClassicWrite, netRecord));
  }
  // Moves the member to `folder` and leaves a relative symbolic link to it.
  void LinkInto(const fs::path& member, const std::string& folder) {
    fs::create_directories(root / folder);
    const fs::path real = root / folder / member.filename();
    fs::rename(member, real);
    fs::create_symlink(fs::path("..") / folder / member.filename(), member);
  }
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
    // Onto the existing table: replaced only with --replace.
    {"copystructure", [](const Scene& s) { return Cli({"copy-structure", "--replace", s.source, s.table}); }},
    {"rename", [](const Scene& s) { return Cli({"rename", s.table, "Anders.DB"}); }},
    {"delete", [](const Scene& s) { return Cli({"delete", s.table}); }},
    {"create", [](const Scene& s) { return Cli({"create", "--replace", s.table, "A:A5"}); }},
    {"gridpost",
     [](const Scene& s) { return ProgramRun{{kGridEdit, s.table, "1", "Integer kurz", "7"}, {}, {}, ""}; }},
};

struct Condition {
  const char* name;
  std::function<void(Scene&)> apply;
  bool refused;  // false: a control, where the command must work
  // The German message names the reason with one of these words (none:
  // any message).
  std::vector<std::string> words;
  // Commands that never write the protected file: they work, and leave that
  // file exactly as it was (a protected .VAL does not stop records from
  // being written; it stops what would replace or remove it).
  std::vector<std::string> untouchedBy = {};
  std::string protectedFile = {};
};

const std::vector<std::string> kLocked = {"gesperrt"};
const std::vector<std::string> kWriteProtected = {"schreibgeschützt", "Schreibschutz", "Schreibrecht",
                                                  "nur zum Lesen", "nur lesbar"};
const std::vector<std::string> kPasswordWords = {"Kennwort", "kennwort", "Passwort"};

void ReadOnly(Scene& s, const std::string& ext) {
  ASSERT_TRUE(fs::exists(s.Member(ext))) << s.Member(ext);
  fs::permissions(s.Member(ext), fs::perms(0444));
}

const Condition kConditions[] = {
    {"ohne", [](Scene&) {}, false, {}},
    {"PdoxusrsGehalten", [](Scene& s) { s.Hold(s.daten / "PDOXUSRS.LCK"); }, true, kLocked},
    {"ParadoxLckGehalten", [](Scene& s) { s.Hold(s.daten / "PARADOX.LCK"); }, true, kLocked},
    {"TabellenLckGehalten", [](Scene& s) { s.Hold(s.Member(".LCK")); }, true, kLocked},
    {"ParadoxDro", [](Scene& s) { WriteFile(s.daten / "PARADOX.DRO", ""); }, true, {"PARADOX.DRO"}},
    {"DbNurLesbar", [](Scene& s) { ReadOnly(s, ".DB"); }, true, kWriteProtected},
    {"PxNurLesbar", [](Scene& s) { ReadOnly(s, ".PX"); }, true, kWriteProtected},
    {"X02NurLesbar", [](Scene& s) { ReadOnly(s, ".X02"); }, true, kWriteProtected},
    {"MbNurLesbar", [](Scene& s) { ReadOnly(s, ".MB"); }, true, kWriteProtected},
    {"ValNurLesbar", [](Scene& s) { ReadOnly(s, ".VAL"); }, true, kWriteProtected,
     {"load", "merge", "empty", "pack", "reindex", "gridpost"}, ".VAL"},
    {"KennwortRichtig",
     [](Scene& s) {
       ProtectTable(s.table, kPassword);
       s.env.push_back({"KWT_PASSWORD", kPassword});
     },
     false, {}},
    {"KennwortFalsch",
     [](Scene& s) {
       ProtectTable(s.table, kPassword);
       s.env.push_back({"KWT_PASSWORD", "falsch"});
     },
     true, kPasswordWords},
    {"KennwortFehlt", [](Scene& s) { ProtectTable(s.table, kPassword); }, true, kPasswordWords},
    // .DB, .MB and .VAL in one real folder, the indexes in another.
    {"LinksInZweiOrdner",
     [](Scene& s) {
       for (const fs::path& m : s.Members()) {
         const std::string ext = m.extension().string();
         s.LinkInto(m, ext == ".DB" || ext == ".MB" || ext == ".VAL" ? "echt1" : "echt2");
       }
     },
     true, {}},
    // Every member a link into one real folder, where a Paradox program holds
    // PDOXUSRS.LCK: the lock files of the real folder count.
    {"LinksInGesperrtenOrdner",
     [](Scene& s) {
       for (const fs::path& m : s.Members()) s.LinkInto(m, "echt");
       s.Hold(s.root / "echt" / "PDOXUSRS.LCK");
     },
     true, kLocked},
};

using Case = std::tuple<Command, Condition>;

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Condition& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<Case> {};

TEST_P(Refused, WritesNothing) {
  const auto& [command, condition] = GetParam();
  PasswordScope passwords;
  Scene s;
  condition.apply(s);
  if (HasFatalFailure()) return;
  ProgramRun run = command.make(s);
  run.env = s.env;
  run.unset = {"KWT_PASSWORD", "LD_PRELOAD"};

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
  const auto& untouched = condition.untouchedBy;
  if (std::find(untouched.begin(), untouched.end(), command.name) != untouched.end()) {
    EXPECT_TRUE(r.Exited(0)) << "the command does not write the protected file and must work:" << said;
    for (const std::string& c : changes)
      EXPECT_EQ(c.find(condition.protectedFile), std::string::npos) << "the protected file changed: " << c << said;
    return;
  }
  EXPECT_TRUE(r.Exited(1)) << "a refusal ends with exit code 1:" << said;
  EXPECT_FALSE(r.err.empty()) << "no message:" << said;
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

INSTANTIATE_TEST_SUITE_P(Safety, Refused, ::testing::Combine(::testing::ValuesIn(kCommands),
                                                           ::testing::ValuesIn(kConditions)),
                         CaseName);

}  // namespace
}  // namespace kwt::test
