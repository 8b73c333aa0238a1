// The inspector window Form2: the records of one table in the two-colour
// grid, the names of its fields and indexes, its record count, and a timed
// filter. Created at start-up after the main window and kept hidden; the main
// window's "&Tabelle Testen" points Table1 at the chosen table and shows the
// window modally. The table is open while the window is shown and closed
// while it is hidden; the filter text and switch, the texts of the status
// bar and the window's size and place stay from one showing to the next.
#pragma once

#include <functional>

#include "engine/dataset/ttable.h"
#include "grid/data_source.h"
#include "ui/form.h"

namespace kwt {

class TDBBGrid;

namespace ui {
class TBitBtn;
class TCheckBox;
class TEdit;
class TGroupBox;
class TMemo;
class TPanel;
class TSplitter;
class TStatusBar;
}  // namespace ui

class TForm2 : public ui::TForm {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  // The controls, owned by the form. From the top: the upper area with the
  // lists and the query boxes, the splitter below it, the grid's panel, the
  // button bar and the status bar.
  ui::TPanel* Panel1 = nullptr;          // upper area, 171 high
  ui::TPanel* Panel3 = nullptr;          //   right part, 312 wide: query boxes
  ui::TGroupBox* GroupBox3 = nullptr;    //     "GotoNearest", 40 high
  ui::TEdit* Edit1 = nullptr;            //       inert
  ui::TGroupBox* GroupBox4 = nullptr;    //     "Filter"
  ui::TMemo* Memo1 = nullptr;            //       the filter expression
  ui::TGroupBox* GroupBox5 = nullptr;    //     "Range", 68 high
  ui::TGroupBox* GroupBox6 = nullptr;    //       "Start", 149 wide
  ui::TEdit* Edit2 = nullptr;            //         inert
  ui::TGroupBox* GroupBox7 = nullptr;    //       "End"
  ui::TEdit* Edit3 = nullptr;            //         inert
  ui::TPanel* Panel4 = nullptr;          //   the rest: the two lists
  ui::TPanel* Panel5 = nullptr;          //     right part, 198 wide
  ui::TGroupBox* GroupBox2 = nullptr;    //       "Index"
  ui::TMemo* Memo3 = nullptr;            //         index names
  ui::TPanel* Panel6 = nullptr;          //     the rest
  ui::TGroupBox* GroupBox1 = nullptr;    //       "Felder"
  ui::TMemo* Memo2 = nullptr;            //         field names
  ui::TSplitter* Splitter1 = nullptr;    // changes the height of Panel1
  ui::TPanel* Panel2 = nullptr;          // fills the rest
  TDBBGrid* DBBGrid1 = nullptr;          //   the table's records
  ui::TPanel* Panel7 = nullptr;          // button bar, 41 high
  ui::TBitBtn* BitBtn1 = nullptr;        //   "SetFilter"
  ui::TBitBtn* BitBtn2 = nullptr;        //   "EditRange": inert
  ui::TBitBtn* BitBtn3 = nullptr;        //   "SetRange": inert
  ui::TCheckBox* CheckBox1 = nullptr;    //   "Gelöschte zeigen": a dBase table's deleted records
  ui::TStatusBar* StatusBar1 = nullptr;  // panel 0: record count; panel 1: filter time

  TTable Table1{"Table1"};  // the inspected table; neither read-only nor exclusive
  TDataSource DataSource1;  // links DBBGrid1 to Table1

  // "SetFilter": sets Memo1's text as the filter, switches the filter on
  // under the hourglass and shows the record count and the seconds it took.
  void BitBtn1Click();
  // "Gelöschte zeigen": shows the records a dBase table keeps marked
  // deleted (greyed) with the others, or hides them again.
  void CheckBox1Click();

  // The wall clock the filter command reads, as days (ui::Now unless a test
  // puts its own).
  std::function<double()> Clock;

 protected:
  // Opens Table1 and shows its field names, index names and record count.
  void FormShow() override;
  // Closes Table1; the window is hidden.
  void FormClose(ui::TCloseAction& action) override;
};

// The inspector window of the running program (nullptr when there is none).
inline TForm2* Form2 = nullptr;

// The seconds between two readings of the clock (in days) as the status bar
// shows them: fixed with three decimals and a point, right-aligned in 20
// characters.
QString SecondsText(double startDays, double endDays);

// "480 Datensätze".
QString RecordCountText(int count);

}  // namespace kwt
