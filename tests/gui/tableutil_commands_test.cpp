// The main window's repair ("Fehler in der Datenbank beseitigen", against
// the stand-in utility library of tests/fake_tutil), index rebuild and
// packing, driven through scripted dialogs.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QMetaObject>

#include "app/form1.h"
#include "engine/errors.h"
#include "engine/paradox/crtbldesc.h"
#include "tableutil/binding.h"
#include "tests/fake_tutil/fake_control.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "ui/application.h"
#include "ui/scripted_dialogs.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using kwt::test::DumpOf;
using kwt::test::FakeTUtil;
using kwt::test::Make;
using kwt::test::TempDir;
using ui::MessageKind;

// The path's raw bytes go through Qt's own file name decoding, so the umlauts in folders such as
// "Prüfung" and "Bücher" reach the dialog answer as the file system has them.
QString Q(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

// Forwards to the scripted dialogs and notes, whenever a message box shows,
// what `observe` says about the window at that moment.
class ObservingDialogs : public ui::DialogSeam {
 public:
  // installed_ is declared last, so *this is handed over only when inner_ and observe_ are ready,
  // and on destruction it goes before them. Keep that member order.
  ObservingDialogs(ui::ScriptedDialogs& inner, std::function<std::string()> observe)
      : inner_(inner), observe_(std::move(observe)), installed_(*this) {}
  std::optional<QString> RunFileDialog(const ui::FileDialogRequest& r) override { return inner_.RunFileDialog(r); }
  std::optional<QString> RunInputBox(const ui::InputBoxRequest& r) override { return inner_.RunInputBox(r); }
  void RunModal(ui::TForm& form) override { inner_.RunModal(form); }
  // The state is noted before the request is passed on, so it is what a user would find while the
  // box is up, not what holds after the answer.
  int RunMessageBox(const ui::MessageBoxRequest& r) override {
    seen.push_back(observe_());
    return inner_.RunMessageBox(r);
  }
  // One entry per message box, in the order shown. RepairFixture::ShownMessages pairs entry i with
  // message i of the inner dialogs.
  std::vector<std::string> seen;

 private:
  // Held by reference: the scripted dialogs must outlive this object, which is why the fixtures
  // declare them first.
  ui::ScriptedDialogs& inner_;
  std::function<std::string()> observe_;
  ui::ScopedDialogSeam installed_;
};

// What a message box said, and the window's state at that moment.
using Shown = std::tuple<MessageKind, QString, std::string>;

// Member order matters. `observed` refers to `dialogs`, and its callback reads `form`, so it comes
// after both and is destroyed before them. `path` is likewise worked out from `table`, which must
// precede it.
struct RepairFixture {
  TempDir dir;
  fs::path table = dir / "Prüfung" / "Kunden.DB";
  std::string path = table.string();  // UTF-8, as the file system spells it
  FakeTUtil fake;
  ui::ScriptedDialogs dialogs;
  TForm1 form;
  ObservingDialogs observed{dialogs, [this] { return State(); }};

  // The parent folder has to exist before the table is made in it. The folder given to the fake
  // library turns up again in the success message that the outcome test expects, so the two texts
  // must stay equal.
  RepairFixture() {
    fs::create_directories(table.parent_path());
    Make(table, "*Nr:I, Name:A20", "Nr,Name\r\n1,Anna\r\n2,Bernd\r\n");
    fake.SetFolder("/daten/KWT-Reparatur/Kunden.DB-1");
  }
  // Puts cursor and session into one text, for example "Sanduhr, Session1 aktiv". kInside and
  // kAfter spell out two of its four possible results and must match it word for word.
  std::string State() const {
    return std::string(ui::Screen->Cursor() == ui::crHourGlass ? "Sanduhr" : "Pfeil") +
           (form.Session1.Active() ? ", Session1 aktiv" : ", Session1 inaktiv");
  }
  // The file answer is queued before the click because the command asks for the file while click()
  // is still running. When this returns, the repair is over and its messages can be checked.
  void Repair() {
    dialogs.AnswerOpen(Q(table));
    form.BitBtn7->click();
  }
  // Joins kind and text from the scripted dialogs with the state from the observer. A message
  // without an observation gets "?", which shows up as a plain mismatch instead of an access past
  // the end.
  std::vector<Shown> ShownMessages() const {
    std::vector<Shown> v;
    for (size_t i = 0; i < dialogs.Messages().size(); ++i)
      v.emplace_back(dialogs.Messages()[i].kind, dialogs.Messages()[i].text,
                     i < observed.seen.size() ? observed.seen[i] : "?");
    return v;
  }
  // The calls of a repair up to `last` (inclusive), then the closing of the session.
  std::string Log(const std::string& last, const std::string& closing = "TUExit 2\n") const {
    // The whole sequence of a successful repair. Session 1 is opened and closed again at once and
    // the work runs in session 2, hence the default closing line "TUExit 2".
    const std::string calls[] = {
        "TUInit 1",
        "TUExit 1",
        "TUInit 2",
        "TUVerifyTable 2 " + path + " PARADOX VERIFY.DB null 0",
        "TUGetCRTblDescCount 2 " + path,
        "TUFillCRTblDesc 2 " + path + " null",
        "TURepairFolder 2 " + path,
        "TURebuildTable 2 " + path + " PARADOX Backup.Db KEYVIOL.DB PROBLEM.DB",
    };
    std::string log;
    for (const std::string& call : calls) {
      log += call + "\n";
      // rfind at position 0 is a prefix test, so an entry name without its arguments is enough.
      // Log("TUVerifyTable") gives the first four calls and then the closing line. A name that
      // matches no call would give all eight.
      if (call.rfind(last, 0) == 0) break;
    }
    return log + closing;
  }
};

// Has no full stop at the end: cases whose message is this text alone, or ends with it as a
// sentence, add the "." themselves, while the fill and rebuild messages show it without one.
QString Failed(const char* entry) {
  return QString::fromStdString("Beschädigte Tabellendaten.\nTestbibliothek: " + std::string(entry) + " gescheitert");
}

// State while the command still holds its session, and below it the state once everything is
// released. Which of the two a case expects fixes whether its box comes before or after the
// release.
constexpr char kInside[] = "Sanduhr, Session1 aktiv";
constexpr char kAfter[] = "Pfeil, Session1 inaktiv";

// Each case runs in a fixture of its own with at most one library call made to fail. The exact
// call log, the boxes with the window state behind them, and what is left afterwards are all
// compared.
TEST(Repair, EveryOutcomeShowsItsMessageAndReleasesInReverseOrder) {
  const uint16_t bad = dbierr::kCorruptData;
  const std::string badCode = std::to_string(bad);
  // The `shown` functions take no fixture, yet the message of the fill case contains the table's
  // path. They read it from here, so the loop must set it before calling c.shown().
  struct {
    std::string path;
  } f0;  // the table of the case running
  const QString done = "Tabelle repariert\n\nSicherung, Prüf- und Reparaturprotokoll und aussortierte Datensätze: "
                       "/daten/KWT-Reparatur/Kunden.DB-1";
  struct Case {
    const char* name;
    // Null means that no call fails.
    const char* entry;  // fails at its call `nth`
    // Counted from 1 for each entry: "TUInit" with 2 lets the first session open and refuses the
    // second.
    int nth;
    std::function<std::string(const RepairFixture&)> log;
    std::function<std::vector<Shown>()> shown;
    // Compared with whether TUtilState() still has a library handle after the command. It is true
    // only where the last session could not be closed.
    bool libraryStaysLoaded;
  };
  const Case cases[] = {
      {"session cannot be opened", "TUInit", 1, [&](const RepairFixture&) { return "TUInit -> " + badCode + "\n"; },
       [&] { return std::vector<Shown>{{MessageKind::Error, Failed("TUInit") + ".", kAfter}}; }, false},
      // The object made so far goes with the library (its session closed).
      {"first session cannot be closed", "TUExit", 1,
       [&](const RepairFixture&) { return "TUInit 1\nTUExit 1 -> " + badCode + "\nTUExit 1\n"; },
       [&] { return std::vector<Shown>{{MessageKind::Error, Failed("TUExit") + ".", kAfter}}; }, false},
      {"second session cannot be opened", "TUInit", 2,
       [&](const RepairFixture&) {
         // The second session never came to be, so the clean-up closes number 1 once more. That
         // session is already closed and the library answers kInvalidParam. This second error gets
         // no box: only the failed TUInit is told.
         return "TUInit 1\nTUExit 1\nTUInit -> " + badCode + "\nTUExit 1 -> " +
                std::to_string(dbierr::kInvalidParam) + "\n";
       },
       [&] { return std::vector<Shown>{{MessageKind::Error, Failed("TUInit") + ".", kAfter}}; }, false},
      {"verification fails", "TUVerifyTable", 1, [](const RepairFixture& f) { return f.Log("TUVerifyTable"); },
       [&] { return std::vector<Shown>{{MessageKind::Error, Failed("TUVerifyTable") + ".", kAfter}}; }, false},
      {"count fails", "TUGetCRTblDescCount", 1, [](const RepairFixture& f) { return f.Log("TUGetCRTblDescCount"); },
       [&] {
         // Unlike the fill and rebuild failures, this one is told after the release (kAfter), with
         // a sentence of its own before the library's text.
         return std::vector<Shown>{{MessageKind::Error,
                                    "Der Aufbau der Tabelle kann nicht ermittelt werden.\n" +
                                        Failed("TUGetCRTblDescCount") + ".",
                                    kAfter}};
       },
       false},
      // The structure cannot be read: the way out, which the window does not
      // offer, is the command line's structure of another table.
      {"fill fails", "TUFillCRTblDesc", 1, [](const RepairFixture& f) { return f.Log("TUFillCRTblDesc"); },
       [&] {
         // Told while the session is still open (kInside). The path in the suggested command line
         // comes from f0.
         return std::vector<Shown>{
             {MessageKind::Error,
              "Strukture konnte nicht erstellt werden\n\n" + Failed("TUFillCRTblDesc") +
                  "\n\nEine Tabelle, deren Aufbau nicht mehr lesbar ist, lässt sich mit dem Aufbau einer gleich "
                  "gebauten, unbeschädigten Tabelle reparieren, auf der Kommandozeile:\n  kwt-cli repair \"" +
                  QString::fromStdString(f0.path) + "\" --structure-from ANDERE.DB",
              kInside}};
       },
       false},
      // (A failed rebuild takes its repair folder with it: no folder is named.)
      {"rebuild fails", "TURebuildTable", 1, [](const RepairFixture& f) { return f.Log("TURebuildTable"); },
       [&] {
         // A failed rebuild is a Plain box, not an Error, and is shown before the session closes.
         return std::vector<Shown>{
             {MessageKind::Plain, "Reparatur fehlgeschalgen\n\n" + Failed("TURebuildTable"), kInside}};
       },
       false},
      {"repaired", nullptr, 0, [](const RepairFixture& f) { return f.Log("TURebuildTable"); },
       [&] { return std::vector<Shown>{{MessageKind::Plain, done, kInside}}; }, false},
      // Closing the session after the rebuild fails: the library is not forgotten.
      {"session cannot be closed at the end", "TUExit", 2,
       [&](const RepairFixture& f) { return f.Log("TURebuildTable", "TUExit 2 -> " + badCode + "\n"); },
       [&] {
         // Two boxes: the repair itself succeeded and says so inside the session, then the failing
         // close is reported after the release.
         return std::vector<Shown>{{MessageKind::Plain, done, kInside},
                                   {MessageKind::Error, Failed("TUExit") + ".", kAfter}};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairFixture f;
    f0.path = f.path;
    // The failure has to be armed before Repair(), which runs the command to its end.
    if (c.entry) f.fake.Fail(c.entry, c.nth, bad);
    f.Repair();
    EXPECT_EQ(f.fake.Log(), c.log(f));
    EXPECT_EQ(f.ShownMessages(), c.shown());
    EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
    EXPECT_FALSE(f.form.Session1.Active());
    EXPECT_EQ(TUtilState().handle != nullptr, c.libraryStaysLoaded);
    EXPECT_FALSE(f.form.CommandRunning());
    EXPECT_EQ(f.form.OpenDialog1->Title(), "Defekte Datenbank");
    for (const auto& m : f.dialogs.Messages()) {
      // Only the fill failure starts with this word, so the title is checked for that case alone.
      if (m.kind == MessageKind::Error && m.text.startsWith("Strukture")) {
        EXPECT_EQ(m.title, "Fehler");
      }
    }
  }
}

TEST(Repair, ProgressFollowsTheLibraryAndTwoRepairsEachHaveTheirOwnSessions) {
  RepairFixture f;
  // Three positions reported during the repair. The bar must end on the last of them, 90.
  f.fake.SetProgress({30, 60, 90});
  f.Repair();
  // The last reported position stays; the report made while the session
  // closes (77) no longer reaches the bar.
  EXPECT_EQ(f.form.ProgressBar1->Position(), 90);
  EXPECT_EQ(f.form.Label1->Caption(), "...");
  // The path reached the descriptor as the file system spells it.
  CRTblDescBytes desc{};
  // Fetches the descriptor as the library had it when the rebuild was called, since the command is
  // over by now.
  ASSERT_TRUE(f.fake.DescAtRebuild(desc));
  EXPECT_EQ(DecodeCRTblDesc(desc.data()).tableName, f.path);

  f.fake.SetProgress({40});
  // Same window, second repair: the bar must show the new 40 and not keep the earlier 90.
  f.Repair();
  EXPECT_EQ(f.form.ProgressBar1->Position(), 40);
  const std::string log = f.fake.Log();
  // A repair uses two sessions, so the first took numbers 1 and 2 and the second must take 3 and
  // 4. Sharing a session between repairs would break this sequence.
  EXPECT_NE(log.find("TUInit 3\nTUExit 3\nTUInit 4\n"), std::string::npos) << log;
  // "TUExit 4\n" is nine characters long, so this compares the very end of the log: the last call
  // closes the last session.
  EXPECT_EQ(log.substr(log.size() - 9), "TUExit 4\n");
  EXPECT_EQ(TUtilState().handle, nullptr);
  ASSERT_EQ(f.dialogs.Messages().size(), 2u);
}

TEST(Repair, ClicksWhileTheLibraryWorksStartNothing) {
  RepairFixture f;
  // The library takes its time: the window processes its messages meanwhile.
  f.fake.SetProgress({10, 20, 30, 40, 50}, 10);
  bool clickedDuringRepair = false;
  // Records whether the command was running when the click arrived. It must be connected before
  // the repair starts, as the click comes in the middle of it.
  QObject::connect(f.form.Button1, &QPushButton::clicked, [&] { clickedDuringRepair = f.form.CommandRunning(); });
  // Queued, so the click waits until events are processed, which happens inside Repair() on the
  // next line. A direct click here would come before the repair.
  QMetaObject::invokeMethod(f.form.Button1, [&] { f.form.Button1->click(); }, Qt::QueuedConnection);
  f.Repair();
  // Without this the checks below would prove little, as the click might have come too early or
  // too late. click() does nothing on a disabled button, so it also shows that the button was
  // enabled and the command itself was ignored.
  EXPECT_TRUE(clickedDuringRepair);
  ASSERT_EQ(f.dialogs.FileDialogs().size(), 1u);  // only the repair's
  ASSERT_EQ(f.dialogs.Messages().size(), 1u);
  EXPECT_TRUE(f.dialogs.Messages()[0].text.startsWith("Tabelle repariert"));
}

TEST(Repair, CancelledDialogTouchesNothing) {
  RepairFixture f;
  f.dialogs.CancelOpen();
  f.form.BitBtn7->click();
  // An empty log means that not even TUInit was called: the file is asked for before the library
  // is touched.
  EXPECT_EQ(f.fake.Log(), "");
  EXPECT_EQ(TUtilState().handle, nullptr);
  EXPECT_TRUE(f.dialogs.Messages().empty());
  EXPECT_EQ(f.form.OpenDialog1->Title(), "Defekte Datenbank");
  EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
  EXPECT_FALSE(f.form.Session1.Active());
}

TEST(Repair, MissingLibraryOrEntryEndsWithAMessage) {
  const struct {
    const char* library;
    const char* message;
  } cases[] = {
      {kwt::test::kNoSuchTUtil, "Die Hilfsbibliothek libkwt_no_such_tutil.so wurde nicht gefunden"},
      {kwt::test::kFakeTUtilWithoutFill,
       "Die Hilfsbibliothek libfake_tutil_nofill.so enthält den Eintrag TUFillCRTblDesc nicht."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    RepairFixture f;
    // Created after the fixture, so its library takes the place of f.fake for this repair, and it
    // is destroyed before the fixture.
    FakeTUtil other(c.library);
    f.Repair();
    ASSERT_EQ(f.dialogs.Messages().size(), 1u);
    EXPECT_EQ(f.dialogs.Messages()[0].kind, MessageKind::Error);
    EXPECT_TRUE(f.dialogs.Messages()[0].text.startsWith(c.message)) << f.dialogs.Messages()[0].text.toStdString();
    EXPECT_EQ(TUtilState().handle, nullptr);
    EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
    EXPECT_FALSE(f.form.Session1.Active());
  }
}

// ---- "Indexe neu Aufbauen" and "Tabelle bereinigen"

struct TableFixture {
  TempDir dir;
  fs::path table = dir / "Bücher" / "Kunden.DB";
  ui::ScriptedDialogs dialogs;
  TForm1 form;
  ObservingDialogs observed{dialogs, [this] {
                              return std::string(form.Table1.Active() ? "offen" : "geschlossen") +
                                     (form.Table1.Exclusive() ? ", exklusiv" : "");
                            }};
  // Writes 300 records and then deletes the odd numbers. The 150 even ones stay, and the room of
  // the others is what the pack test expects to get back.
  TableFixture() {
    fs::create_directories(table.parent_path());
    std::string csv = "Nr,Name\r\n";
    for (int i = 1; i <= 300; ++i) csv += std::to_string(i) + ",Name " + std::to_string(i) + "\r\n";
    Make(table, "*Nr:I, Name:A40", csv);
    TTable t("T");
    t.SetTableName(table.string());
    t.Open();
    // Delete leaves the cursor on the record that follows, so only a kept record needs Next: 1 is
    // deleted and 2 becomes current, 2 is kept and Next goes to 3.
    for (t.First(); !t.Eof();) {
      if (t.Fields(0).AsInteger() % 2) t.Delete();
      else t.Next();
    }
    t.Close();
  }
  void Run(ui::TButton* button) {
    dialogs.AnswerOpen(Q(table));
    button->click();
  }
};

// The button is found through a function because every run builds a new form; a pointer could not
// be stored in the constant table.
struct TableCommand {
  const char* success;
  ui::TButton* (*button)(TForm1&);
};
const TableCommand kTableCommands[] = {
    {"Indexe aufgebaut", [](TForm1& f) -> ui::TButton* { return f.BitBtn5; }},
    {"Tabelle gepackt", [](TForm1& f) -> ui::TButton* { return f.BitBtn6; }},
};

TEST(IndexRebuildAndPack, ShowTheirMessageWhileTheTableIsStillHeldExclusively) {
  for (const TableCommand& c : kTableCommands) {
    SCOPED_TRACE(c.success);
    TableFixture f;
    // Taken after the deletions, so it holds the even records only. Both commands must leave these
    // contents as they are.
    const std::string before = DumpOf(f.table);
    const auto sizeBefore = fs::file_size(f.table);
    f.Run(c.button(f.form));
    ASSERT_EQ(f.dialogs.Messages().size(), 1u);
    EXPECT_EQ(f.dialogs.Messages()[0].kind, MessageKind::Plain);
    EXPECT_EQ(f.dialogs.Messages()[0].text, c.success);
    // Exactly one box, shown while the table is open and exclusive. The checks below then find it
    // closed and no longer exclusive.
    EXPECT_EQ(f.observed.seen, std::vector<std::string>{"offen, exklusiv"});
    EXPECT_EQ(f.dialogs.FileDialogs().at(0).title, "Haupttabelle");
    EXPECT_FALSE(f.form.Table1.Active());
    EXPECT_FALSE(f.form.Table1.Exclusive());
    EXPECT_EQ(f.form.Table1.TableName(), f.table.string());
    EXPECT_EQ(DumpOf(f.table), before);
    // The pack reclaims the room of the deleted records (under a path with umlauts).
    if (std::string(c.success) == "Tabelle gepackt") {
      // Checked for the pack only; nothing is claimed about the file size after an index rebuild.
      EXPECT_LT(fs::file_size(f.table), sizeBefore);
    }
  }
}

TEST(IndexRebuildAndPack, EngineFailureShowsTheEnginesMessageInsteadOfTheSuccess) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    const char* says;
  } failures[] = {
      {"held exclusively elsewhere", [](const fs::path&) {}, "gesperrt"},
      // The third record gets the key of the second.
      {"damaged",
       [](const fs::path& table) {
         std::string b = kwt::test::ReadFile(table);
         // Header size and, below, record size are 16-bit values with the low byte first. The
         // casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise turn
         // negative and spoil the sum.
         const int hs = int(uint8_t(b[2])) | (int(uint8_t(b[3])) << 8);
         const int rs = int(uint8_t(b[0])) | (int(uint8_t(b[1])) << 8);
         // Records start after the header and the 6 bytes that open the first block. With Nr (4
         // bytes) and Name (40), rs is 44, so 4 key bytes are copied from offset 44 to offset 88
         // of the record area. The keys then read 2, 4, 4 and are no longer strictly ascending.
         std::copy_n(b.begin() + hs + 6 + rs, 4, b.begin() + hs + 6 + 2 * rs);
         kwt::test::WriteFile(table, b);
       },
       "Beschädigte Tabellendaten"},
  };
  for (const auto& failure : failures) {
    for (const TableCommand& c : kTableCommands) {
      SCOPED_TRACE(std::string(failure.name) + " / " + c.success);
      TableFixture f;
      failure.prepare(f.table);
      // Read after prepare(), so the damage is part of it. The comparison at the end shows that
      // the failed command left the file byte for byte as it found it.
      const std::string before = kwt::test::ReadFile(f.table);
      TTable other("Other");
      if (std::string(failure.name) == "held exclusively elsewhere") {
        other.SetTableName(f.table.string());
        other.SetExclusive(true);
        // Stays open across the command, so the window cannot get the table for itself.
        other.Open();
      }
      f.Run(c.button(f.form));
      ASSERT_EQ(f.dialogs.Messages().size(), 1u);
      const auto& m = f.dialogs.Messages()[0];
      EXPECT_EQ(m.kind, MessageKind::Error);
      EXPECT_TRUE(m.text.contains(failure.says)) << m.text.toStdString();
      EXPECT_FALSE(m.text.contains(c.success));
      // A damaged table: the window sends the user to its own repair, not to
      // a command-line program.
      if (std::string(failure.name) == "damaged") {
        EXPECT_TRUE(m.text.contains("Bitte zuerst mit „Fehler in der Datenbank beseitigen“ reparieren."))
            << m.text.toStdString();
        EXPECT_FALSE(m.text.contains("kwt-cli")) << m.text.toStdString();
      }
      EXPECT_FALSE(f.form.Table1.Active());
      EXPECT_FALSE(f.form.Table1.Exclusive());
      // Reached in both cases, also where `other` was never opened. The lock is given up before
      // the file is read again.
      other.Close();
      EXPECT_EQ(kwt::test::ReadFile(f.table), before);
    }
  }
}

}  // namespace
}  // namespace kwt
