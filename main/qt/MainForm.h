#pragma once
// The firmware writer's one window. It holds its controls and one write
// driver and only connects the two: clicks go to the driver, what the driver
// reports goes to the controls and to modal message boxes. What it does
// besides its widgets is TMainFormBase's, the same in the Win32 window.
#include <QString>
#include <QWidget>
#include <string>

#include "funkce/ProgramFiles.h"
#include "main/MainFormBase.h"
#include "main/WindowDescription.h"

class QCloseEvent;
class QShowEvent;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class TALed;
class TGauge;
class TSuperTimer;

class TMainForm : public QWidget, public TMainFormBase {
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

  void FormCreate();
  void hhALed1Timer();

 protected:
  // Centres the window on the screen the first time it opens.
  void showEvent(QShowEvent* event) override;
  // The close box: FormClose.
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();

  // TMainFormBase
  int PortIndex() const override;
  void SetPortIndex(int index) override;
  void DisableButtons() override;
  void ShowBox(const TBox& box) override;

  // IWriteView: the reports that change the controls.
  void RunStateChanged(bool running) override;
  void GaugeStarted(int maximum, int pageCount) override;
  void GaugeProgress(int progress) override;
  void GaugeHidden() override;
  void StatusText(int panel, const std::string& text) override;
  void SubpageConfirmed(int page, int subpage, int pageCount) override;

  QLabel* panels_[3] = {};
  bool centred_ = false;
};
