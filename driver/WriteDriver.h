#pragma once
// The write driver: owns everything a write touches outside the core — the
// serial port, the resend timer, the log file, the settings and the image
// file — and wires them to the write core (engine/). The window and the
// command line drive a write through it and are told what happened through
// IWriteView. Runs on the event-loop thread only.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/WriteView.h"
#include "engine/WriteCore.h"
#include "funkce/ProgramFiles.h"

class IBusObserver;
class TBusTransmitter;
class TCommPortDriver;
class TSuperTimer;

class TWriteDriver {
 public:
  static constexpr const char* kVersion = "1.2";

  // files: the settings, the log and the default image (see ProgramFiles.h).
  // The port component is the owner's when given (the window owns it; it must
  // outlive the driver), else the driver's own;
  // numbered ports map to devices through the settings file (key Com<n> in
  // ComPort).
  TWriteDriver(IWriteView& view, TProgramFiles files, TCommPortDriver* ownersPort = nullptr);
  ~TWriteDriver();
  TWriteDriver(const TWriteDriver&) = delete;
  TWriteDriver& operator=(const TWriteDriver&) = delete;

  const TProgramFiles& Files() const { return files_; }
  // The image a write loads; the default image unless set.
  void SetImagePath(std::string path) { imagePath_ = std::move(path); }
  const std::string& ImagePath() const { return imagePath_; }
  // See TWriteCore::SetRewriteLimit; the window leaves it at 0, no limit.
  void SetRewriteLimit(int rewrites) { core_.SetRewriteLimit(rewrites); }

  // --- the operator's commands -------------------------------------------
  // Starts a write on port number n (1-based, mapped like "\\.\COM<n>"); 0
  // means no port was chosen.
  void Btn_ZapsatProgramClick(int portNumber);
  // Starts a write on a device path used as it is (the command line's --port PATH).
  void Btn_ZapsatProgramClick(const std::string& devicePath);
  void Btn_PrerusitClick();
  // A start with nothing sent (a dry run): the image check, the port opened
  // and closed again, the image loaded. Refusals reach the view as a start's
  // do; true with the image pages as loaded (no parity page).
  bool CheckOnly(int portNumber, std::vector<TPage>& imagePages);
  bool CheckOnly(const std::string& devicePath, std::vector<TPage>& imagePages);
  // The resend timer's tick; public so tests can drive it with a fake clock.
  void Tmr_SendTLGTimer();
  // The program ends during a write: logged, nothing more is sent.
  void Abandon();

  bool Running() const { return core_.Running(); }
  std::uint32_t LastProgressTick() const { return core_.LastProgressTick(); }
  const TWriteCore& Core() const { return core_; }

  // --- closing -----------------------------------------------------------
  void StopResendTimer();
  // Closes and lets go of the port; the driver sends and receives nothing afterwards.
  void ReleaseResources();

  // --- port (the link's port operations) -----------------------------------
  TCommPortDriver& Port() { return *port_; }
  // 1..25 select "\\.\COM<n>", any other number port 2; ignored while open.
  void SelectPort(std::uint8_t portNumber);
  // Sets the baud rate, then opens; true when the port is open afterwards.
  bool OpenPort(std::int32_t baudRate);
  void ClosePort();
  // Direction line; nothing while the port is closed.
  void SetDtr(bool on);

  // Hands one telegram to the bus transmitter and returns at once: DTR goes up
  // around it and drops only once the bytes have left the line, while the
  // event loop runs on. A telegram handed over while another is on the line
  // waits its turn. A closed port writes nothing.
  void Transmit(std::span<const std::uint8_t> bytes);
  // A telegram is on the line or waiting for it.
  bool Transmitting() const;
  // Runs the event loop until no telegram is on the line or waiting for it:
  // DTR is down and the port quiet. Whatever may wait on a file comes after
  // this, so a held file never holds the bus. The core's events that arrive
  // meanwhile wait for the caller's turn to end.
  void FinishLine();

  // Told of what crosses the bus (DTR, telegrams, received bytes, resends);
  // none when null. The observer must outlive the driver's writes.
  void SetBusObserver(IBusObserver* observer);

  // --- for tests -----------------------------------------------------------
  TSuperTimer& ResendTimer() { return *resendTimer_; }
  void ReceiveData(const std::uint8_t* data, std::uint32_t size);
  // The image check: missing, size, readability. Reports a refusal and returns
  // false when the write must not start.
  bool CheckImageFile(const std::string& path);

 private:
  void StartWrite(int portNumber, const std::string* devicePath);
  bool CheckOnly(int portNumber, const std::string* devicePath, std::vector<TPage>& imagePages);
  // What a start does before it sends: image check, port choice, open, load.
  // False after a refusal, with the port closed.
  bool PrepareWrite(int portNumber, const std::string* devicePath, std::vector<TPage>& pages);
  void Refuse(TWriteRefusal refusal);
  // Loads the checked image; false (after saying why) when the bytes read are
  // not the ones checked.
  bool LoadImagePages(std::vector<TPage>& pages);
  // Acts on the core's events in order, until none is left.
  void Pump();
  void Handle(const TWriteEvent& event);
  void OnPortLost(const std::string& systemMessage, int systemError);

  IWriteView& view_;
  TProgramFiles files_;
  std::string imagePath_;
  TWriteCore core_;
  std::unique_ptr<TCommPortDriver> ownPort_;
  TCommPortDriver* port_;
  bool released_ = false;
  bool finishingLine_ = false;  // FinishLine runs: the events wait in the core
  std::unique_ptr<TBusTransmitter> transmitter_;
  std::unique_ptr<TSuperTimer> resendTimer_;
  std::size_t checkedImageSize_ = 0;
  IBusObserver* busObserver_ = nullptr;
  int lostPortError_ = 0;  // the system's error of the port lost, for the end report
};
