#include "inspector/form2.h"

#include <exception>

#include "engine/paradox/table.h"
#include "grid/dbbgrid.h"
#include "ui/align.h"
#include "ui/application.h"
#include "ui/clock.h"
#include "ui/controls.h"
#include "ui/edit.h"
#include "ui/group_box.h"
#include "ui/memo.h"
#include "ui/panel.h"
#include "ui/splitter.h"
#include "ui/status_bar.h"

namespace kwt {

namespace {

// The window's client area as designed; the aligned controls follow it when
// the window is resized.
constexpr int kClientWidth = 765;
constexpr int kClientHeight = 588;

// A control named `name` in `parent` at its designed bounds. The bounds of
// an aligned control give its height (top, bottom) or width (left, right)
// and the order among controls of the same alignment.
template <class Control>
Control* Place(QWidget* parent, const char* name, QRect bounds, ui::TAlign align = ui::alNone) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(bounds);
  if (align != ui::alNone) ui::SetAlign(control, align);
  return control;
}

// Runs `work` and then tells the data source's controls that the table
// changed, also when `work` failed (it may have posted, moved or closed).
template <class Work>
void ThenDataSetChanged(TDataSource& source, Work&& work) {
  try {
    work();
  } catch (...) {
    source.DataSetChanged();
    throw;
  }
  source.DataSetChanged();
}

QStringList Lines(const std::vector<std::string>& texts) {
  QStringList lines;
  lines.reserve(qsizetype(texts.size()));
  for (const std::string& text : texts) lines << QString::fromStdString(text);
  return lines;
}

}  // namespace

QString SecondsText(double startDays, double endDays) {
  const double seconds = (endDays - startDays) * 86400.0;
  return QString::number(seconds, 'f', 3).rightJustified(20, u' ');
}

QString RecordCountText(int count) { return QString::number(count) + QStringLiteral(" Datensätze"); }

TForm2::TForm2(QWidget* parent) : ui::TForm(parent), Clock(&ui::Now) {
  setObjectName(QStringLiteral("Form2"));
  SetCaption(QStringLiteral("Form2"));
  move(508, 273);
  resize(kClientWidth, kClientHeight);

  QWidget* client = Client();
  Panel1 = Place<ui::TPanel>(client, "Panel1", {0, 0, 765, 171}, ui::alTop);
  Splitter1 = Place<ui::TSplitter>(client, "Splitter1", {0, 171, 765, 3}, ui::alTop);
  StatusBar1 = Place<ui::TStatusBar>(client, "StatusBar1", {0, 569, 765, 19}, ui::alBottom);
  StatusBar1->AddPanel(400);
  StatusBar1->AddPanel(400);
  Panel7 = Place<ui::TPanel>(client, "Panel7", {0, 528, 765, 41}, ui::alBottom);
  Panel2 = Place<ui::TPanel>(client, "Panel2", {0, 174, 765, 354}, ui::alClient);

  Panel3 = Place<ui::TPanel>(Panel1, "Panel3", {452, 1, 312, 169}, ui::alRight);
  Panel4 = Place<ui::TPanel>(Panel1, "Panel4", {1, 1, 451, 169}, ui::alClient);
  Panel5 = Place<ui::TPanel>(Panel4, "Panel5", {252, 1, 198, 167}, ui::alRight);
  Panel6 = Place<ui::TPanel>(Panel4, "Panel6", {1, 1, 251, 167}, ui::alClient);

  GroupBox1 = Place<ui::TGroupBox>(Panel6, "GroupBox1", {1, 1, 249, 165}, ui::alClient);
  GroupBox1->SetCaption(QStringLiteral("Felder"));
  Memo2 = Place<ui::TMemo>(GroupBox1, "Memo2", {2, 15, 245, 148}, ui::alClient);
  Memo2->SetLines({QStringLiteral("Memo2")});
  GroupBox2 = Place<ui::TGroupBox>(Panel5, "GroupBox2", {1, 1, 196, 165}, ui::alClient);
  GroupBox2->SetCaption(QStringLiteral("Index"));
  Memo3 = Place<ui::TMemo>(GroupBox2, "Memo3", {2, 15, 192, 148}, ui::alClient);
  Memo3->SetLines({QStringLiteral("Memo3")});

  GroupBox3 = Place<ui::TGroupBox>(Panel3, "GroupBox3", {1, 1, 310, 40}, ui::alTop);
  GroupBox3->SetCaption(QStringLiteral("GotoNearest"));
  Edit1 = Place<ui::TEdit>(GroupBox3, "Edit1", {5, 15, 261, ui::TEdit::kDefaultHeight});
  GroupBox5 = Place<ui::TGroupBox>(Panel3, "GroupBox5", {1, 100, 310, 68}, ui::alBottom);
  GroupBox5->SetCaption(QStringLiteral("Range"));
  GroupBox4 = Place<ui::TGroupBox>(Panel3, "GroupBox4", {1, 41, 310, 59}, ui::alClient);
  GroupBox4->SetCaption(QStringLiteral("Filter"));
  Memo1 = Place<ui::TMemo>(GroupBox4, "Memo1", {2, 15, 306, 42}, ui::alClient);
  GroupBox6 = Place<ui::TGroupBox>(GroupBox5, "GroupBox6", {2, 15, 149, 51}, ui::alLeft);
  GroupBox6->SetCaption(QStringLiteral("Start"));
  Edit2 = Place<ui::TEdit>(GroupBox6, "Edit2", {10, 20, 121, ui::TEdit::kDefaultHeight});
  GroupBox7 = Place<ui::TGroupBox>(GroupBox5, "GroupBox7", {151, 15, 157, 51}, ui::alClient);
  GroupBox7->SetCaption(QStringLiteral("End"));
  Edit3 = Place<ui::TEdit>(GroupBox7, "Edit3", {10, 20, 121, ui::TEdit::kDefaultHeight});

  DBBGrid1 = Place<TDBBGrid>(Panel2, "DBBGrid1", {1, 1, 763, 352}, ui::alClient);
  DBBGrid1->SetTitleFont(ui::NearestFont(QStringLiteral("MS Sans Serif"), -11));
  DBBGrid1->SetColorL(clWindow);
  DBBGrid1->SetColorH(clInfoBk);
  DBBGrid1->SetColorI(clWindow);
  DBBGrid1->SetTwoColor(true);
  DBBGrid1->SetAutoDisp_Image(true);
  DBBGrid1->SetAutoDisp_Memo(true);
  DataSource1.setObjectName(QStringLiteral("DataSource1"));
  DataSource1.SetDataSet(&Table1);
  DBBGrid1->SetDataSource(&DataSource1);
  // The count of a large table is its header's until the grid has read its
  // chain; where the chain holds another number, panel 0 follows it.
  connect(DBBGrid1, &TDBBGrid::rowCountChanged, this, [this] {
    if (Table1.Active()) StatusBar1->SetPanelText(0, RecordCountText(Table1.RecordCount()));
  });
  // What the grid has to tell (a primary index made when it wrote) goes
  // into panel 1, until the next filter command.
  connect(DBBGrid1, &TDBBGrid::notice, this, [this](const QString& text) { StatusBar1->SetPanelText(1, text); });

  BitBtn1 = Place<ui::TBitBtn>(Panel7, "BitBtn1", {5, 5, 181, 25});
  BitBtn1->SetCaption(QStringLiteral("SetFilter"));
  BitBtn2 = Place<ui::TBitBtn>(Panel7, "BitBtn2", {195, 5, 221, 25});
  BitBtn2->SetCaption(QStringLiteral("EditRange"));
  BitBtn3 = Place<ui::TBitBtn>(Panel7, "BitBtn3", {430, 5, 211, 25});
  BitBtn3->SetCaption(QStringLiteral("SetRange"));
  connect(BitBtn1, &QPushButton::clicked, this, [this] { ui::CallHandler([this] { BitBtn1Click(); }); });
  CheckBox1 = Place<ui::TCheckBox>(Panel7, "CheckBox1", {650, 9, 112, 17});
  CheckBox1->SetCaption(QStringLiteral("&Gelöschte zeigen"));
  CheckBox1->setEnabled(false);
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { ui::CallHandler([this] { CheckBox1Click(); }); });

  ui::KeepAligned(client);
}

TForm2::~TForm2() {
  // The grid (a child widget, deleted after the members) lets go of the data
  // source first.
  DBBGrid1->SetDataSource(nullptr);
  if (Form2 == this) Form2 = nullptr;
}

void TForm2::FormShow() {
  // Whether the table opens or not, the grid shows what it now holds; when
  // it does not, nothing of an earlier table stays beside the empty grid.
  try {
    ThenDataSetChanged(DataSource1, [this] { Table1.Open(); });
  } catch (...) {
    Memo2->SetLines({});
    Memo3->SetLines({});
    StatusBar1->SetPanelText(0, QString());
    CheckBox1->setEnabled(false);
    throw;
  }
  Memo2->SetLines(Lines(Table1.GetFieldNames()));
  Memo3->SetLines(Lines(Table1.GetIndexNames()));
  StatusBar1->SetPanelText(0, RecordCountText(Table1.RecordCount()));
  // Only a dBase table keeps records marked deleted.
  CheckBox1->setEnabled(Table1.Storage() && !Table1.Handle());
  CheckBox1->SetChecked(Table1.ShowDeleted());
}

void TForm2::CheckBox1Click() {
  const bool on = CheckBox1->Checked();
  if (!Table1.Active()) return;
  ThenDataSetChanged(DataSource1, [&] { Table1.SetShowDeleted(on); });
  StatusBar1->SetPanelText(0, RecordCountText(Table1.RecordCount()));
}

void TForm2::FormClose(ui::TCloseAction& action) {
  (void)action;
  if (Table1.Active()) {
    // What is being typed in the grid reaches the record, and the record is
    // stored before the table closes (an unchanged new record is dropped).
    // A failure leaves the window open with the edit in place.
    DataSource1.UpdateRecord();
    const TDataSetState state = Table1.State();
    if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert) {
      if (Table1.Modified())
        Table1.Post();
      else
        Table1.Cancel();
    }
  }
  ThenDataSetChanged(DataSource1, [this] { Table1.Close(); });
}

void TForm2::BitBtn1Click() {
  // Setting the text posts an edit in progress and, while the filter is on,
  // applies the new condition at once.
  ThenDataSetChanged(DataSource1, [this] {
    if (Table1.Active()) {
      DataSource1.UpdateRecord();
      // The record being edited is stored, and written to the files with
      // its indexes, as the grid stores it (an unchanged one is dropped).
      const TDataSetState state = Table1.State();
      if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert) {
        if (Table1.Modified()) {
          Table1.Post();
          Table1.Storage()->Flush();
        } else {
          Table1.Cancel();
        }
      }
    }
    Table1.SetFilter(Memo1->Text().toStdString());
  });
  ui::Screen->SetCursor(ui::crHourGlass);
  // The cursor goes back to the default however the command ends.
  struct DefaultCursor {
    ~DefaultCursor() { ui::Screen->SetCursor(ui::crDefault); }
  } defaultCursor;
  ui::Application->ProcessMessages();
  const double start = Clock();
  ThenDataSetChanged(DataSource1, [this] { Table1.SetFiltered(true); });
  // Among the messages: the grid's repaint with the filtered records.
  ui::Application->ProcessMessages();
  const double end = Clock();
  const QString seconds = SecondsText(start, end);
  StatusBar1->SetPanelText(0, RecordCountText(Table1.RecordCount()));
  StatusBar1->SetPanelText(1, seconds + QStringLiteral(" sec"));
}

}  // namespace kwt
