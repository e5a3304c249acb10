#pragma once
// What both windows do around their one write driver, with no toolkit: the
// clicks handed to the driver, the saved port, the close, and the boxes the
// driver's reports bring up, one at a time. Each TMainForm derives from it
// and does only its widget work: the port list's selection, the buttons, the
// one modal box, and the reports that change its controls.
#include <deque>
#include <memory>
#include <string>

#include "driver/WriteDriver.h"
#include "driver/WriteView.h"
#include "funkce/ProgramFiles.h"
#include "main/WindowDescription.h"

class TCommPortDriver;

class TMainFormBase : public IWriteView {
 public:
  // files: where the settings, the log and the image live (see ProgramFiles.h).
  explicit TMainFormBase(TProgramFiles files);
  ~TMainFormBase() override;
  TMainFormBase(const TMainFormBase&) = delete;
  TMainFormBase& operator=(const TMainFormBase&) = delete;

  // The one driver; after the close it holds no port.
  TWriteDriver* Driver() const { return driver_.get(); }

  // The port chosen in the list (Com 1 is 1); none chosen is port 0.
  void Btn_ZapsatProgramClick();
  void Btn_PrerusitClick();

 protected:
  // The caption: the prefix and the version, with no blank between.
  static std::string Caption();
  // FormCreate's part: the port component, the driver over it, and the port
  // list set to the saved port when it names an item.
  void CreateDriver();
  // Stops the resend timer, releases, disables the buttons, saves the port,
  // logs a cut write.
  void FormClose();
  // Before the window's controls go: the driver, then its port.
  void DestroyDriver();
  // One box at a time: a box's modal loop runs the write on, and a report
  // that comes meanwhile waits until the box is closed, so none opens over
  // another and hides it.
  void QueueBox(const TBox& box);

  // The port list's selection, -1 for none.
  virtual int PortIndex() const = 0;
  virtual void SetPortIndex(int index) = 0;
  virtual void DisableButtons() = 0;
  // Shows one box, modal to the window; returns once the operator closed it.
  virtual void ShowBox(const TBox& box) = 0;

  // IWriteView: the reports that bring up a box or nothing.
  void EchoMismatch(int page, int subpage) override;
  void PageWriteStarted() override;
  void WriteEnded(TWriteEnd end, const std::string& reason, int systemError) override;
  void WriteRefused(const TWriteRefusal& refusal) override;
  void LogWriteFailed(const std::string& reason) override;

 private:
  TProgramFiles files_;
  // The window owns the port component and lends it to the driver, which it
  // outlives.
  std::unique_ptr<TCommPortDriver> port_;
  std::unique_ptr<TWriteDriver> driver_;
  std::deque<TBox> waitingBoxes_;
  bool boxOpen_ = false;
};
