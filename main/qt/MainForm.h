#pragma once
// The firmware writer's one window. It holds its controls and one write
// driver and only connects the two: clicks go to the driver, what the driver
// reports goes to the controls and to modal message boxes.
#include <QString>
#include <QWidget>
#include <deque>
#include <memory>
#include <string>

#include "driver/WriteDriver.h"
#include "driver/WriteView.h"
#include "funkce/ProgramFiles.h"
#include "main/WindowDescription.h"

class QCloseEvent;
class QShowEvent;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class TALed;
class TCommPortDriver;
class TGauge;
class TSuperTimer;

class TMainForm : public QWidget, public IWriteView {
  Q_OBJECT
 public:
  // files: where the settings, the log and the image live (see ProgramFiles.h).
  explicit TMainForm(TProgramFiles files, QWidget* parent = nullptr);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Controls, owned by the window (Qt parent); Tmr_SendTLG is the driver's.
  QPushButton* Btn_ZapsatProgram = nullptr;
  QStatusBar* StatusBar = nullptr;
  TSuperTimer* Tmr_SendTLG = nullptr;
  QLabel* Lbl_VyrobniCislo = nullptr;
  QLabel* Lbl_DatumVyroby = nullptr;
  QPushButton* Btn_Prerusit = nullptr;
  QComboBox* Cmb_ComPort = nullptr;
  QLabel* Label1 = nullptr;
  TGauge* Gau_Prubeh = nullptr;
  TALed* hhALed1 = nullptr;

  // The three panels of StatusBar, left to right.
  QLabel* StatusPanel(int index) const { return panels_[index]; }
  // The one driver; after the close it holds no port.
  TWriteDriver* Driver() const { return driver_.get(); }

  void FormCreate();
  void Btn_ZapsatProgramClick();
  void Btn_PrerusitClick();
  void hhALed1Timer();

 protected:
  // Centres the window on the screen the first time it opens.
  void showEvent(QShowEvent* event) override;
  // FormClose: stop the resend timer, release, save the port, log a cut write.
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  // One box at a time: a box's modal loop runs the write on, and a report
  // that comes meanwhile waits until the box is closed, so none opens over
  // another and hides it.
  void Show(const TBox& box);

  // IWriteView
  void RunStateChanged(bool running) override;
  void GaugeStarted(int maximum, int pageCount) override;
  void GaugeProgress(int progress) override;
  void GaugeHidden() override;
  void StatusText(int panel, const std::string& text) override;
  void SubpageConfirmed(int page, int subpage, int pageCount) override;
  void EchoMismatch(int page, int subpage) override;
  void PageWriteStarted() override;
  void WriteEnded(TWriteEnd end, const std::string& reason, int systemError) override;
  void WriteRefused(const TWriteRefusal& refusal) override;
  void LogWriteFailed(const std::string& reason) override;

  QLabel* panels_[3] = {};
  TProgramFiles files_;
  // The window owns the port component and lends it to the driver, which it
  // outlives.
  std::unique_ptr<TCommPortDriver> port_;
  std::unique_ptr<TWriteDriver> driver_;
  std::deque<TBox> waitingBoxes_;
  bool boxOpen_ = false;
  bool centred_ = false;
};
