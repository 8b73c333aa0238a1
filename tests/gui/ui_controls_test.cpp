// The controls and forms of ui/: paced repainting of the label and the bar,
// the glyphs, pictures, and forms shown modally.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include "tests/gui/gui_test_util.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/glyphs.h"
#include "ui/qt_dialogs.h"
#include "ui/scripted_dialogs.h"

namespace kwt::ui {
namespace {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// A loop that sets the progress once per record and pumps messages must not
// repaint once per record: values are stored, painting follows at the frame
// rate.
TEST(PacedControl, SettingPerRecordDoesNotPaintPerRecord) {
  TForm form;
  auto* label = new TLabel(form.Client());
  label->setGeometry(0, 0, 256, 13);
  auto* bar = new TProgressBar(form.Client());
  bar->setGeometry(0, 20, 256, 16);
  PaintCounter labelPaints(label);
  PaintCounter barPaints(bar);
  form.Show();
  ASSERT_TRUE(test::ProcessUntil([&] { return labelPaints.count > 0 && barPaints.count > 0; }));

  // A frame that never ends within the loop: no paint may happen in it.
  SetRepaintInterval(std::chrono::hours(1));
  labelPaints.count = barPaints.count = 0;
  const int records = 480;
  for (int i = 1; i <= records; ++i) {
    label->SetCaption(QStringLiteral("%1 von %2").arg(i).arg(records));
    bar->SetPosition(i * 100 / records);
    Application->ProcessMessages();
    ASSERT_EQ(label->Caption(), QStringLiteral("%1 von %2").arg(i).arg(records));
    ASSERT_EQ(bar->Position(), i * 100 / records);
  }
  EXPECT_EQ(labelPaints.count, 0);
  EXPECT_EQ(barPaints.count, 0);
  label->Flush();
  bar->Flush();
  EXPECT_EQ(labelPaints.count, 1);
  EXPECT_EQ(barPaints.count, 1);

  // At the screen's own rate a change is painted soon after.
  SetRepaintInterval(std::chrono::milliseconds(0));
  labelPaints.count = 0;
  label->SetCaption(QStringLiteral("fertig"));
  EXPECT_TRUE(test::ProcessUntil([&] { return labelPaints.count > 0; }));
}

TEST(ProgressBar, PositionIsClampedToTheRange) {
  TProgressBar bar;
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  bar.SetPosition(150);
  EXPECT_EQ(bar.Position(), 100);
  bar.SetPosition(-3);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetRange(10, 20);
  EXPECT_EQ(bar.Position(), 10);
}

// Share of pixels in `image` for which `is` holds.
template <class Pred>
double Share(const QImage& image, Pred is) {
  int hits = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) hits += is(image.pixelColor(x, y));
  return double(hits) / (image.width() * image.height());
}

TEST(Glyphs, RedCrossAndBlueQuestionMark) {
  EXPECT_TRUE(GlyphPixmap(bkCustom, 16).isNull());
  const QImage cross = GlyphPixmap(bkAbort, 16).toImage();
  const QImage help = GlyphPixmap(bkHelp, 16).toImage();
  ASSERT_EQ(cross.size(), QSize(16, 16));
  auto red = [](const QColor& c) { return c.alpha() > 128 && c.red() > 2 * c.green() && c.red() > 2 * c.blue(); };
  auto blue = [](const QColor& c) { return c.alpha() > 128 && c.blue() > 2 * c.red(); };
  EXPECT_GT(Share(cross, red), 0.15);
  EXPECT_EQ(Share(cross, blue), 0.0);
  EXPECT_GT(Share(help, blue), 0.10);
  EXPECT_EQ(Share(help, red), 0.0);
  // The centre of a cross is inked; the centre of a question mark's bowl is not.
  EXPECT_GT(cross.pixelColor(8, 8).alpha(), 128);
  EXPECT_EQ(help.pixelColor(8, 5).alpha(), 0);
  EXPECT_EQ(GlyphPixmap(bkAbort, 16, 2.0).size(), QSize(32, 32));
}

TEST(Image, DrawingIsStretchedToTheBounds) {
  const QByteArray square =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10' viewBox='0 0 10 10'>"
      "<rect width='10' height='10' fill='#00ff00'/></svg>";
  TImage image;
  EXPECT_TRUE(image.Empty());
  EXPECT_FALSE(image.LoadSvg("kein Bild"));
  EXPECT_TRUE(image.Empty());
  ASSERT_TRUE(image.LoadSvg(square));
  image.resize(40, 30);
  auto green = [](const QColor& c) { return c.green() > 200 && c.red() < 50; };

  image.SetStretch(true);
  EXPECT_GT(Share(image.grab().toImage(), green), 0.95);
  image.SetStretch(false);
  const double unstretched = Share(image.grab().toImage(), green);
  EXPECT_NEAR(unstretched, 100.0 / (40 * 30), 0.02);
}

class CountingForm : public TForm {
 public:
  int shows = 0;
  int closes = 0;
  TCloseAction answer = caHide;

 protected:
  void FormShow() override { ++shows; }
  void FormClose(TCloseAction& action) override {
    ++closes;
    action = answer;
  }
};

TEST(Form, ShownModallyThroughTheSeam) {
  ScriptedDialogs dialogs;
  CountingForm form;
  dialogs.OnModal([](TForm& shown) {
    EXPECT_TRUE(shown.isVisible());
    EXPECT_TRUE(shown.Modal());
    shown.SetModalResult(mrOk);
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Modal());
  EXPECT_EQ(form.shows, 1);
  EXPECT_EQ(form.closes, 1);

  // Closed without a result: mrCancel.
  dialogs.OnModal([](TForm&) {});
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(form.shows, 2);
}

TEST(Form, UnscriptedModalFormIsHiddenAgain) {
  test::CapturedDialogFailures failures;
  ScriptedDialogs dialogs;
  CountingForm form;
  EXPECT_THROW(form.ShowModal(), UnscriptedDialog);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(failures.reports.size(), 1u);
}

TEST(Form, RealModalLoopEndsWhenTheFormGetsAResult) {
  QtDialogs real;
  ScopedDialogSeam seam(real);
  CountingForm form;
  QTimer::singleShot(0, &form, [&] { form.SetModalResult(mrYes); });
  EXPECT_EQ(form.ShowModal(), mrYes);
  EXPECT_FALSE(form.isVisible());

  // A form that refuses to close stays in its loop until it agrees.
  form.answer = caNone;
  QTimer::singleShot(0, &form, [&] {
    form.Close();
    EXPECT_TRUE(form.isVisible());
    form.answer = caHide;
    form.Close();
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

}  // namespace
}  // namespace kwt::ui
