#include "app/form1.h"

#include <exception>

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include "app/form_progress.h"
#include "engine/paradox/structure_check.h"
#include "ui/application.h"

// Resources of the static library must be registered by name from the global
// namespace.
static void InitAppResources() { Q_INIT_RESOURCE(kwt_app); }

namespace kwt {

namespace {

template <class Control>
Control* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

// The logo in a square, for the window's icon.
QIcon LogoIcon(const QByteArray& svg) {
  QSvgRenderer renderer(svg);
  QIcon icon;
  if (!renderer.isValid()) return icon;
  const QSizeF logo = renderer.defaultSize();
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal scale = size / std::max(logo.width(), logo.height());
    const QSizeF drawn = logo * scale;
    renderer.render(&p, QRectF(QPointF((size - drawn.width()) / 2, (size - drawn.height()) / 2), drawn));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QByteArray LogoSvg() {
  static const bool registered = (InitAppResources(), true);
  (void)registered;
  QFile file(QStringLiteral(":/kwt/logo.svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

TForm1::TForm1(QWidget* parent) : ui::TForm(parent) {
  setObjectName(QStringLiteral("Form1"));
  SetCaption(QStringLiteral("KWT-Rovizuduveded für Paradox und D-Base"));
  SetBounds(373, 181, 429, 438);
  const QByteArray logo = LogoSvg();
  setWindowIcon(LogoIcon(logo));

  QWidget* client = Client();
  Image1 = Place<ui::TImage>(client, "Image1", 0, 0, 141, 101);
  Image1->SetStretch(true);
  Image1->LoadSvg(logo);

  BitBtn7 = Place<ui::TBitBtn>(client, "BitBtn7", 145, 60, 176, 25);
  BitBtn7->SetCaption(QStringLiteral("Fehler in der Datenbank beseitigen"));
  // A refusal of a damaged table sends the user to this command.
  SetRepairCommand("„" + BitBtn7->Caption().toStdString() + "“");
  Button1 = Place<ui::TButton>(client, "Button1", 145, 90, 176, 25);
  Button1->SetCaption(QStringLiteral("Vollreorg"));
  BitBtn5 = Place<ui::TBitBtn>(client, "BitBtn5", 145, 120, 176, 25);
  BitBtn5->SetCaption(QStringLiteral("Indexe neu Aufbauen"));
  BitBtn6 = Place<ui::TBitBtn>(client, "BitBtn6", 145, 150, 176, 25);
  BitBtn6->SetCaption(QStringLiteral("Tabelle bereinigen"));
  Button2 = Place<ui::TButton>(client, "Button2", 145, 180, 176, 21);
  Button2->SetCaption(QStringLiteral("Tabelle umbenennen"));
  Button3 = Place<ui::TButton>(client, "Button3", 145, 205, 176, 21);
  Button3->SetCaption(QStringLiteral("Tabelle leeren"));
  BitBtn1 = Place<ui::TBitBtn>(client, "BitBtn1", 145, 230, 176, 25);
  BitBtn1->SetCaption(QStringLiteral("Tabelle löschen"));
  BitBtn1->SetKind(ui::bkAbort);
  BitBtn3 = Place<ui::TBitBtn>(client, "BitBtn3", 145, 260, 176, 25);
  BitBtn3->SetCaption(QStringLiteral("Tabelle &Struktur kopieren"));
  BitBtn4 = Place<ui::TBitBtn>(client, "BitBtn4", 145, 290, 176, 25);
  BitBtn4->SetCaption(QStringLiteral("Tabellen zusammenführen"));
  Label1 = Place<ui::TLabel>(client, "Label1", 110, 320, 256, 13);
  Label1->SetAlignment(ui::taCenter);
  Label1->SetCaption(QStringLiteral("..."));
  ProgressBar1 = Place<ui::TProgressBar>(client, "ProgressBar1", 110, 335, 256, 16);
  ProgressBar1->SetRange(0, 100);
  repairProgress_ = std::make_unique<FormBarProgress>(*ProgressBar1);
  BitBtn2 = Place<ui::TBitBtn>(client, "BitBtn2", 145, 360, 176, 25);
  BitBtn2->SetCaption(QStringLiteral("&Tabelle Testen"));
  BitBtn2->SetKind(ui::bkHelp);

  OpenDialog1 = new ui::TOpenDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  // Paradox tables first; dBase tables live in the same folders.
  OpenDialog1->SetFilter(QStringLiteral("Paradox (*.db)|*.DB|dBase (*.dbf)|*.DBF"));
  OpenDialog1->SetOptions(ui::ofHideReadOnly | ui::ofEnableSizing);
  SaveDialog1 = new ui::TSaveDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->SetTitle(QStringLiteral("neuer Tabellenname"));
  SaveDialog1->SetFilter(QStringLiteral("Paradox (*.db)|*.DB|dBase (*.dbf)|*.DBF"));
  SaveDialog1->SetOptions(ui::ofOverwritePrompt | ui::ofHideReadOnly | ui::ofPathMustExist |
                          ui::ofEnableSizing);
  Session1.SetSessionName("Amgnrvnbubw2");

  // Keyboard order; the progress bar, second in it, takes no focus.
  const QWidget* order[] = {Button1, Button2, BitBtn1, Button3, BitBtn2,
                            BitBtn3, BitBtn4, BitBtn5, BitBtn6, BitBtn7};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  Button1->setFocus();

  const std::pair<ui::TButton*, void (TForm1::*)()> handlers[] = {
      {Button1, &TForm1::Button1Click}, {Button2, &TForm1::Button2Click},
      {Button3, &TForm1::Button3Click}, {BitBtn1, &TForm1::BitBtn1Click},
      {BitBtn2, &TForm1::BitBtn2Click}, {BitBtn3, &TForm1::BitBtn3Click},
      {BitBtn4, &TForm1::BitBtn4Click}, {BitBtn5, &TForm1::BitBtn5Click},
      {BitBtn6, &TForm1::BitBtn6Click}, {BitBtn7, &TForm1::BitBtn7Click},
  };
  for (const auto& [button, handler] : handlers)
    connect(button, &QPushButton::clicked, this, [this, handler = handler] { RunCommand(handler); });

  UpdateScrollRange();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::RunCommand(void (TForm1::*handler)()) {
  if (commandRunning_) return;
  commandRunning_ = true;
  // The command's failure first, then those of the closing.
  std::exception_ptr failures[3];
  try {
    (this->*handler)();
  } catch (...) {
    failures[0] = std::current_exception();
  }
  // However the command ended, it holds none of the user's tables any more:
  // closed before an error box goes up, so that other programs can open
  // them meanwhile. Closing drops a record that was being inserted or edited.
  // A table whose closing fails is closed all the same.
  TTable* const tables[] = {&Table1, &Table2};
  for (std::size_t i = 0; i < std::size(tables); ++i) {
    try {
      tables[i]->Close();
    } catch (...) {
      failures[i + 1] = std::current_exception();
    }
  }
  for (const std::exception_ptr& failure : failures) ui::ShowFailure(failure);
  commandRunning_ = false;
  if (closePending_) {
    closePending_ = false;
    Close();
  }
}

void TForm1::FormClose(ui::TCloseAction&) { SetCaption(QString()); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (commandRunning_) {
    // The window stays until the command has returned, but it is closing:
    // FormClose runs now (the caption goes blank) and again when it closes.
    event->ignore();
    ui::TCloseAction action = ui::caHide;
    if (ui::CallHandler([&] { FormClose(action); }) && action != ui::caNone) closePending_ = true;
    return;
  }
  ui::TForm::closeEvent(event);
}

}  // namespace kwt
