#include "main/MainForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <cstdint>
#include <utility>
#include <variant>

#include "funkce/funkce.h"
#include "main/PortReasons.h"
#include "platform/CommPortDriver.h"
#include "platform/Gauge.h"
#include "platform/Led.h"
#include "platform/SuperTimer.h"

namespace {

constexpr int kClientWidth = 275;
constexpr int kClientHeight = 111;
constexpr int kLedBlinkMs = 75;
constexpr const char* kSettingsSection = "ComPort";
constexpr const char* kSettingsKey = "Cislo";

QFont PixelFont(const char* family, int pixels) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  return font;
}

// Centres the whole window, frame included, once its size is final.
void CentreOnScreen(QWidget& window) {
  if (QScreen* s = window.screen())
    window.move(window.pos() + s->availableGeometry().center() - window.frameGeometry().center());
}

// Boxes open in the middle of the screen, not over the window, as the
// operator is used to.
class TScreenCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    CentreOnScreen(*this);
  }
};

}  // namespace

TMainForm::TMainForm(TProgramFiles files, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      files_(std::move(files)) {
  CreateControls();
  FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setFixedSize(kClientWidth, kClientHeight);
  setFont(PixelFont("MS Sans Serif", 11));
  const QFont arial = PixelFont("Arial", 12);

  Btn_ZapsatProgram = new QPushButton(QStringLiteral("Zapsat &program"), this);
  Btn_ZapsatProgram->setObjectName(QStringLiteral("Btn_ZapsatProgram"));
  Btn_ZapsatProgram->setGeometry(176, 8, 97, 25);
  Btn_ZapsatProgram->setFont(arial);

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(false);
  StatusBar->setGeometry(0, 92, kClientWidth, 19);
  // Panels placed by hand: the bar's own layout adds spacing between items,
  // and the panel widths are fixed at 80 and 100, the third taking the rest.
  const int panelLeft[3] = {0, 80, 180};
  const int panelWidth[3] = {80, 100, kClientWidth - 180};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(StatusBar);
    panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panels_[i]->setTextFormat(Qt::PlainText);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setGeometry(panelLeft[i], 0, panelWidth[i], 19);
  }

  Lbl_VyrobniCislo = new QLabel(this);
  Lbl_VyrobniCislo->setObjectName(QStringLiteral("Lbl_VyrobniCislo"));
  Lbl_VyrobniCislo->setGeometry(48, 72, 77, 13);

  Lbl_DatumVyroby = new QLabel(this);
  Lbl_DatumVyroby->setObjectName(QStringLiteral("Lbl_DatumVyroby"));
  Lbl_DatumVyroby->setGeometry(152, 72, 83, 13);

  Btn_Prerusit = new QPushButton(QStringLiteral("Z&rušit zápis"), this);
  Btn_Prerusit->setObjectName(QStringLiteral("Btn_Prerusit"));
  Btn_Prerusit->setGeometry(176, 40, 97, 25);
  Btn_Prerusit->setFont(arial);
  Btn_Prerusit->setEnabled(false);

  Cmb_ComPort = new QComboBox(this);
  Cmb_ComPort->setObjectName(QStringLiteral("Cmb_ComPort"));
  Cmb_ComPort->setEditable(false);
  Cmb_ComPort->setGeometry(80, 10, 73, 21);
  for (int n = 1; n <= 9; ++n) Cmb_ComPort->addItem(QStringLiteral("Com %1").arg(n));
  // Adding items selects the first one; the saved port decides instead.
  Cmb_ComPort->setCurrentIndex(-1);

  Label1 = new QLabel(QStringLiteral("Sériový port:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 12, 66, 15);
  Label1->setFont(arial);

  Gau_Prubeh = new TGauge(this);
  Gau_Prubeh->setObjectName(QStringLiteral("Gau_Prubeh"));
  Gau_Prubeh->setGeometry(8, 48, 145, 12);
  Gau_Prubeh->hide();

  hhALed1 = new TALed(this);
  hhALed1->setObjectName(QStringLiteral("hhALed1"));
  hhALed1->setGeometry(256, 72, 16, 16);
  hhALed1->SetBlink(true);
  hhALed1->SetBlinkInterval(kLedBlinkMs);
  hhALed1->SetValue(false);
  hhALed1->OnTimer = [this] { hhALed1Timer(); };

  setTabOrder(Btn_ZapsatProgram, Btn_Prerusit);
  setTabOrder(Btn_Prerusit, Cmb_ComPort);
  Btn_ZapsatProgram->setFocus();

  connect(Btn_ZapsatProgram, &QPushButton::clicked, this, &TMainForm::Btn_ZapsatProgramClick);
  connect(Btn_Prerusit, &QPushButton::clicked, this, &TMainForm::Btn_PrerusitClick);
}

void TMainForm::FormCreate() {
  setWindowTitle(QStringLiteral("DORU - update programu v") +
                 QString::fromLatin1(TWriteDriver::kVersion));
  Lbl_VyrobniCislo->clear();
  Lbl_DatumVyroby->clear();
  port_ = std::make_unique<TCommPortDriver>();
  driver_ = std::make_unique<TWriteDriver>(*this, files_, port_.get());
  Tmr_SendTLG = &driver_->ResendTimer();

  const TSettingValue saved =
      ReadSetting(files_.SettingsFile, kSettingsSection, kSettingsKey, std::int32_t{1}, skInteger);
  const int index = std::get<std::int32_t>(saved) - 1;
  if (index >= 0 && index < Cmb_ComPort->count()) Cmb_ComPort->setCurrentIndex(index);
}

void TMainForm::Btn_ZapsatProgramClick() {
  driver_->Btn_ZapsatProgramClick(Cmb_ComPort->currentIndex() + 1);
}

void TMainForm::Btn_PrerusitClick() {
  driver_->Btn_PrerusitClick();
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
  // The resend timer must not fire into the link that the release destroys.
  driver_->StopResendTimer();
  const bool wasRunning = driver_->Running();
  driver_->ReleaseResources();
  Btn_ZapsatProgram->setEnabled(false);
  Btn_Prerusit->setEnabled(false);
  try {
    WriteSetting(files_.SettingsFile, kSettingsSection, kSettingsKey,
                 std::int32_t{Cmb_ComPort->currentIndex() + 1}, skInteger);
  } catch (const ESettingsError& e) {
    // The window closes all the same: its port is gone.
    ShowBox(QMessageBox::Critical, "Chyba", e.what());
  }
  if (wasRunning) driver_->Abandon();
}

void TMainForm::ShowBox(QMessageBox::Icon icon, const char* title, const std::string& text) {
  TScreenCentredBox box(icon, QString::fromUtf8(title), QString::fromStdString(text),
                        QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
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

// The log carries the mismatch; the window shows nothing of it.
void TMainForm::EchoMismatch(int, int) {}

// The gauge and the LED show the page write; nothing more to say.
void TMainForm::PageWriteStarted() {}

namespace {

// What the operator is told, by what happened.
struct TRefusalBox {
  TRefusalKind Kind;
  TBoxKind Box;
  const char* Text;
};
constexpr const char* kPortWarning = "Daný sériový port neexistuje nebo se právě používá !";
constexpr const char* kWrongSize = "Nesprávná velikost zdrojového souboru!";
constexpr TRefusalBox kRefusalBoxes[] = {
    {TRefusalKind::NoPort, TBoxKind::Warning, kPortWarning},
    {TRefusalKind::PortUnavailable, TBoxKind::Warning, kPortWarning},
    {TRefusalKind::ImageMissing, TBoxKind::Error, "Zdrojový soubor neexistuje!"},
    // The original's existence test cannot see the file either.
    {TRefusalKind::ImageInaccessible, TBoxKind::Error, "Zdrojový soubor neexistuje!"},
    {TRefusalKind::ImageWrongSize, TBoxKind::Error, kWrongSize},
    {TRefusalKind::ImageEmpty, TBoxKind::Error, kWrongSize},
    // A file that cannot be sized fails the size check.
    {TRefusalKind::ImageUnreadable, TBoxKind::Error, kWrongSize},
};

struct TEndBox {
  TWriteEnd End;
  TBoxKind Box;
  const char* Text;  // the reason follows it where it ends in ": " or " "
};
constexpr TEndBox kEndBoxes[] = {
    {TWriteEnd::Completed, TBoxKind::Message, "Program byl úpěšně nahrán do regulátoru!"},
    {TWriteEnd::PortLost, TBoxKind::Error, "Sériový port není dostupný: "},
    {TWriteEnd::Unconfirmed, TBoxKind::Error, "Regulátor nepotvrdil zápis podstránky "},
};
constexpr const char* kUnconfirmedAdvice = ". Program v regulátoru není úplný, zapište ho znovu.";

}  // namespace

void TMainForm::Show(TBoxKind box, const std::string& text) {
  switch (box) {
    case TBoxKind::Error:
      ShowBox(QMessageBox::Critical, "Chyba", text);
      break;
    case TBoxKind::Warning:
      ShowBox(QMessageBox::Warning, "Varování", text);
      break;
    case TBoxKind::Message:
      ShowBox(QMessageBox::NoIcon, kApplicationTitle, text);
      break;
  }
}

void TMainForm::WriteEnded(TWriteEnd end, const std::string& reason) {
  for (const TEndBox& row : kEndBoxes) {
    if (row.End != end) continue;
    std::string text = row.Text;
    // The port's loss in Czech after the Czech text, not the system's English.
    if (end == TWriteEnd::PortLost) text += LostPortReason(driver_->Port().LastErrno());
    if (end == TWriteEnd::Unconfirmed) text += reason;
    if (end == TWriteEnd::Unconfirmed) text += kUnconfirmedAdvice;
    Show(row.Box, text);
  }
}

void TMainForm::WriteRefused(const TWriteRefusal& refusal) {
  for (const TRefusalBox& row : kRefusalBoxes) {
    if (row.Kind != refusal.Kind) continue;
    std::string text = row.Text;
    // A port that did not open: the device tried and the system's reason below.
    if (refusal.Kind == TRefusalKind::PortUnavailable) {
      text += "\n" + (refusal.Device.empty() ? "" : refusal.Device + ": ") + refusal.Reason;
    }
    Show(row.Box, text);
  }
}

void TMainForm::LogWriteFailed(const std::string&) {
  Show(TBoxKind::Message, "Chyba při zápisu do logovacího souboru!");
}
