#pragma once
// The write engine: everything a firmware write does, from the start click to
// the last confirmed subpage, free of widgets. It owns the link, the pages,
// the receive buffer, the resend timer and the log, and reports to one view.
// Runs on the event-loop thread only.
#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "funkce/funkce.h"
#include "main/WriteView.h"

class TKomunikace;
class TSuperTimer;

// Fields of a received frame that the write sequence dispatches on; reads
// bytes 2, 3, 5, 6 and 7 of the frame.
struct TReplyHeader {
  std::uint8_t Source;
  std::uint8_t PayloadCount;  // (length & 31) - 2, in 8 bits
  std::uint8_t LengthFlags;   // length >> 5
  std::uint16_t Register;
  std::uint8_t Mode;
  bool WriteFlag;
};
TReplyHeader DecodeHeader(const std::uint8_t* frame);

// The size rule of an image of that many bytes; nothing when it may be written.
std::optional<TWriteRefusal> ImageSizeRefusal(std::int64_t size);

class TWriteEngine {
 public:
  static constexpr const char* kVersion = "1.2";
  static constexpr const char* kImageFileName = "Doru.enc";
  static constexpr const char* kSettingsFileName = "DazeDuzaro.ini";
  static constexpr const char* kLogFileName = "DazeDuzaro.log";
  static constexpr int kBaudRate = 4800;
  static constexpr int kSubpageSize = 26;
  static constexpr int kSubpagesPerPage = 260 / kSubpageSize;
  static constexpr int kResendIntervalMs = 1000;
  static constexpr int kPageSize = 256;
  // The page area ends at register 1856, so the parity page of a larger
  // image could never be confirmed.
  static constexpr int kMaxImagePages = 159;

  // programFolder ends with the path separator. Creates the link (port
  // owned by `owner`), closes its address window, hooks the receive path,
  // turns on the strict reply check and secures destination 8; numbered
  // ports map to devices through the settings file (key Com<n> in ComPort).
  TWriteEngine(IWriteView& view, std::string programFolder, QObject* owner = nullptr);
  ~TWriteEngine();
  TWriteEngine(const TWriteEngine&) = delete;
  TWriteEngine& operator=(const TWriteEngine&) = delete;

  const std::string& ProgramFolder() const { return programFolder_; }
  // The image a write loads; program folder + "Doru.enc" unless set.
  void SetImagePath(std::string path) { imagePath_ = std::move(path); }
  const std::string& ImagePath() const { return imagePath_; }

  // --- the three operator events -------------------------------------------
  // Starts a write on port number n (1-based, mapped like "\\.\COM<n>"); 0
  // means no port was chosen and brings up the port warning instead.
  void Btn_ZapsatProgramClick(int portNumber);
  // Starts a write on a device path used as it is (the command line's --port PATH).
  void Btn_ZapsatProgramClick(const std::string& devicePath);
  void Btn_PrerusitClick();
  // The resend timer's tick; public so tests can drive it with a fake clock.
  void Tmr_SendTLGTimer();

  // A write runs exactly while this is true (Btn_Prerusit enabled).
  bool Running() const { return running_; }
  // Tick count of the start of the write or of its last step forward (an
  // identification block read, a subpage confirmed).
  std::uint32_t LastProgressTick() const { return lastProgressTick_; }
  // Rounds in a row that a subpage may go unconfirmed before the write stops.
  static constexpr int kMaxUnconfirmedRounds = 10;

  // --- closing -----------------------------------------------------------
  void StopResendTimer();
  // Frees the pages, destroys the link and empties the receive buffer; the
  // engine sends and receives nothing afterwards.
  void ReleaseResources();
  // Appends "<LogStamp> <message>\r\n" in Windows-1250; false when not written.
  bool AppendLogLine(const std::string& message);
  std::string LogStamp() const;

  // --- receive path and sequence (public for tests) ------------------------
  void ReceiveData(const std::uint8_t* data, std::uint32_t size);
  void ParseReceived();
  void ConsumeReceived(std::size_t n);
  void DispatchReply(const std::uint8_t* reply);
  bool CheckImageFile(const std::string& path);
  void AppendParityPage();
  void StartPageWrite();
  void SendSubpage();

  TKomunikace& Link() { return *link_; }
  TSuperTimer& ResendTimer() { return *resendTimer_; }
  const TBlockList& Pages() const { return pages_; }
  std::size_t ReceiveBufferSize() const { return receiveBuffer_.size(); }
  int PageIndex() const { return pageIndex_; }
  int SubpageIndex() const { return subpageIndex_; }

 private:
  static constexpr std::size_t kReplyBufferSize = 65;
  // A bad header removes only five bytes a delivery, so a stream of false
  // starts could outgrow any size; the oldest bytes beyond this go.
  static constexpr std::size_t kReceiveBufferLimit = 4096;

  // --- WriteEngine.cpp: start, dispatch, resend, cancel ----------------------
  void StartWrite(int portNumber, const std::string* devicePath);
  void SetRunning(bool running);
  // Tells the view why the write does not start, then shows the error box.
  void Refuse(TWriteRefusal refusal, const std::string& reason, const std::string& boxText);
  // Loads the checked image into the pages; false (after saying why) when the
  // bytes read are not the ones checked.
  bool LoadImagePages();
  void AdvanceGauge();
  void HandleMode0Reply(std::uint16_t registerAddress);
  void HandleMode3Reply(const std::uint8_t* reply, std::uint16_t registerAddress, int payloadCount);
  void ShowIdentification(int panel, const std::uint8_t* payload, int payloadCount);
  void OnPortLost(const std::string& systemMessage);
  // Stops a running write without a word to the controller.
  void StopWrite(TWriteEnd end, const std::string& logMessage, const std::string& reason);
  void DestroyLink();

  // --- PageWriting.cpp ------------------------------------------------------
  void HandlePageAreaReply(const std::uint8_t* reply, int payloadCount);
  // Whether the telegram sent last is the echo request of the staged subpage.
  bool EchoRequested() const;
  void CompleteWrite();
  // The subpage did not take: logged and written again, until it has failed
  // too often in a row.
  void RetrySubpage();

  // --- ReceiveParsing.cpp ----------------------------------------------------
  // Drops what can no longer begin a frame when no frame start was found.
  void TrimUnframed();

  IWriteView& view_;
  std::string programFolder_;
  std::string imagePath_;
  std::unique_ptr<TKomunikace> link_;
  std::unique_ptr<TSuperTimer> resendTimer_;
  TBlockList pages_;
  std::vector<std::uint8_t> receiveBuffer_;
  std::array<std::uint8_t, kReplyBufferSize> replyBuffer_{};
  std::array<std::uint8_t, kSubpageSize> stagedSubpage_{};
  bool running_ = false;
  std::uint32_t lastProgressTick_ = 0;
  std::uint16_t stagedRegister_ = 0;
  std::size_t checkedImageSize_ = 0;
  int unconfirmedRounds_ = 0;
  int gaugeProgress_ = 0;
  int pageIndex_ = 0;
  int subpageIndex_ = 0;
};
