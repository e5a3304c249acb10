#include "main/qt/MainForm.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QStringList>
#include <QStyledItemDelegate>
#include <algorithm>
#include <utility>

#include "main/qt/Gauge.h"
#include "main/qt/Led.h"
#include "platform/SuperTimer.h"

namespace {

QFont FontOf(const TFontDescription& description) {
  QFont font(QString::fromLatin1(description.Family));
  font.setPixelSize(description.Pixels);
  return font;
}

// Places a control and gives it its name, text and font from the window description.
template <typename TWidget>
TWidget* Placed(TWidget* widget, TControl control) {
  const TControlDescription& row = Describe(control);
  widget->setObjectName(QString::fromLatin1(row.Name));
  widget->setGeometry(row.Bounds.Left, row.Bounds.Top, row.Bounds.Width, row.Bounds.Height);
  if constexpr (requires { widget->setText(QString()); })
    widget->setText(QString::fromUtf8(row.Text));
  widget->setFont(FontOf(*row.Font));
  return widget;
}

// Centres the whole window, frame included, once its size is final.
void CentreOnScreen(QWidget& window) {
  if (QScreen* s = window.screen())
    window.move(window.pos() + s->availableGeometry().center() - window.frameGeometry().center());
}

// The port list's rows are the description's item height; a style's own
// rows are taller.
class TPortItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kPortItemHeight};
  }
};

// A box as the operator knows it: one OK without an icon, a title bar with
// only the close button, in the middle of the screen rather than over the
// window, and each line of its text whole unless it is wider than most of
// the screen (a style wraps at half the screen, which can cut the port
// warning's sentence in two).
class TScreenCentredBox : public QMessageBox {
 public:
  TScreenCentredBox(Icon icon, const QString& title, const QString& text, QWidget* parent)
      : QMessageBox(icon, title, text, QMessageBox::Ok, parent) {
    setTextFormat(Qt::PlainText);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    for (QAbstractButton* button : buttons()) button->setIcon(QIcon());
  }

 protected:
  void showEvent(QShowEvent* event) override {
    if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label && screen()) {
      int widest = 0;
      for (const QString& line : text().split(QLatin1Char('\n')))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line) + 1);
      label->setMinimumWidth(std::min(widest, screen()->availableGeometry().width() * 3 / 4));
    }
    QMessageBox::showEvent(event);
    CentreOnScreen(*this);
  }
};

}  // namespace

TMainForm::TMainForm(TProgramFiles files, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      TMainFormBase(std::move(files)) {
  CreateControls();
  FormCreate();
}

TMainForm::~TMainForm() {
  DestroyDriver();
}

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setFixedSize(kClientWidth, kClientHeight);
  setFont(FontOf(kWindowFont));

  Btn_ZapsatProgram = Placed(new QPushButton(this), TControl::Btn_ZapsatProgram);

  StatusBar = Placed(new QStatusBar(this), TControl::StatusBar);
  StatusBar->setSizeGripEnabled(false);
  // Panels placed by hand: the bar's own layout adds spacing between items.
  for (int i = 0; i < kStatusPanelCount; ++i) {
    const TBounds b = StatusPanelBounds(i);
    panels_[i] = new QLabel(StatusBar);
    panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panels_[i]->setTextFormat(Qt::PlainText);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setGeometry(b.Left, b.Top, b.Width, b.Height);
  }

  Lbl_VyrobniCislo = Placed(new QLabel(this), TControl::Lbl_VyrobniCislo);
  Lbl_DatumVyroby = Placed(new QLabel(this), TControl::Lbl_DatumVyroby);

  Btn_Prerusit = Placed(new QPushButton(this), TControl::Btn_Prerusit);
  Btn_Prerusit->setEnabled(false);

  Cmb_ComPort = Placed(new QComboBox(this), TControl::Cmb_ComPort);
  Cmb_ComPort->setEditable(false);
  Cmb_ComPort->setItemDelegate(new TPortItemDelegate(Cmb_ComPort));
  for (int n = 1; n <= kPortItemCount; ++n)
    Cmb_ComPort->addItem(QString::fromStdString(PortItemText(n)));
  // Adding items selects the first one; the saved port decides instead.
  Cmb_ComPort->setCurrentIndex(-1);

  Label1 = Placed(new QLabel(this), TControl::Label1);

  Gau_Prubeh = Placed(new TGauge(this), TControl::Gau_Prubeh);
  Gau_Prubeh->hide();

  hhALed1 = Placed(new TALed(this), TControl::hhALed1);
  hhALed1->SetBlink(true);
  hhALed1->SetBlinkInterval(kLedBlinkMs);
  hhALed1->SetValue(false);
  hhALed1->OnTimer = [this] { hhALed1Timer(); };

  setTabOrder(Btn_ZapsatProgram, Btn_Prerusit);
  setTabOrder(Btn_Prerusit, Cmb_ComPort);
  Btn_ZapsatProgram->setFocus();

  connect(Btn_ZapsatProgram, &QPushButton::clicked, this, [this] { Btn_ZapsatProgramClick(); });
  connect(Btn_Prerusit, &QPushButton::clicked, this, [this] { Btn_PrerusitClick(); });
}

void TMainForm::FormCreate() {
  setWindowTitle(QString::fromStdString(Caption()));
  Lbl_VyrobniCislo->clear();
  Lbl_DatumVyroby->clear();
  CreateDriver();
  Tmr_SendTLG = &Driver()->ResendTimer();
}

void TMainForm::hhALed1Timer() {
  hhALed1->SetValue(false);
  hhALed1->setEnabled(false);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  CentreOnScreen(*this);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  FormClose();
}

int TMainForm::PortIndex() const {
  return Cmb_ComPort->currentIndex();
}

void TMainForm::SetPortIndex(int index) {
  Cmb_ComPort->setCurrentIndex(index);
}

void TMainForm::DisableButtons() {
  Btn_ZapsatProgram->setEnabled(false);
  Btn_Prerusit->setEnabled(false);
}

void TMainForm::ShowBox(const TBox& box) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  if (box.Kind == TBoxKind::Error) icon = QMessageBox::Critical;
  if (box.Kind == TBoxKind::Warning) icon = QMessageBox::Warning;
  TScreenCentredBox shown(icon, QString::fromUtf8(BoxTitle(box.Kind)),
                          QString::fromStdString(box.Text), this);
  shown.exec();
}

void TMainForm::RunStateChanged(bool running) {
  Btn_ZapsatProgram->setEnabled(!running);
  Btn_Prerusit->setEnabled(running);
}

void TMainForm::GaugeStarted(int maximum, int) {
  Gau_Prubeh->SetMaxValue(maximum);
  Gau_Prubeh->SetProgress(0);
  Gau_Prubeh->show();
}

void TMainForm::GaugeProgress(int progress) {
  Gau_Prubeh->SetProgress(progress);
}

void TMainForm::GaugeHidden() {
  Gau_Prubeh->hide();
}

void TMainForm::StatusText(int panel, const std::string& text) {
  if (panel < 0 || panel > 2) return;
  panels_[panel]->setText(QString::fromStdString(text));
}

void TMainForm::SubpageConfirmed(int, int, int) {
  // Already lit: the running blink ends the flash, a second one is not started.
  hhALed1->setEnabled(true);
  hhALed1->SetValue(true);
}
