#pragma once
// Serial port component with the contract the telegram link expects of it:
// a termios port on Linux (CommPortDriver_posix.cpp), a COM device on Windows
// (CommPortDriver_win32.cpp). Runs on the event-loop thread; received bytes
// are delivered from the loop as soon as they arrive (at most 2048 a time).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/LineErrors.h"
#include "platform/PortError.h"
#include "platform/PortNaming.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#include <termios.h>

class QSocketNotifier;

// The device number of this process's controlling terminal; none without one.
std::optional<dev_t> ControllingTerminalDevice();
// True for /dev/tty, which always stands for the controlling terminal, and for
// the controlling terminal itself under whatever name.
bool IsControllingTerminal(dev_t device, std::optional<dev_t> controlling);
#endif

// Windows: adds the error flags ClearCommError reported (CE_FRAME, CE_RXPARITY,
// CE_OVERRUN, CE_RXOVER, CE_BREAK) to the counts, one each.
TLineErrorCounts AddCommErrorFlags(TLineErrorCounts counts, std::uint32_t flags);

class TCommPortDriver {
 public:
  using TReceiveDataEvent = std::function<void(TCommPortDriver* Sender, const std::uint8_t* DataPtr,
                                               std::uint32_t DataSize)>;
  // Maps a port number (1..25) to its device and where that came from; the
  // default gives /dev/ttyS<n-1> (Windows: \\.\COM<n>). An empty device fails
  // the open with Problem.
  using TDeviceMapper = std::function<TPortDevice(int portNumber)>;

  static constexpr std::uint32_t kInBufSize = 2048;
  static constexpr std::uint32_t kOutBufSize = 2048;
  static constexpr int kOutputTimeoutMs = 500;

  TCommPortDriver();
  ~TCommPortDriver();
  TCommPortDriver(const TCommPortDriver&) = delete;
  TCommPortDriver& operator=(const TCommPortDriver&) = delete;

  // "\\.\COM<n>" for a numbered port, or a device path used as it is.
  // Both setters are ignored while the port is open.
  void SetPortName(const std::string& name);
  void SetPort(int portNumber);  // the name "\\.\COM<n>", the number carried along
  const std::string& PortName() const { return portName_; }
  void SetDeviceMapper(TDeviceMapper mapper);
  // The device that Connect() opens for the current name, and where it came from.
  TPortDevice PortDevice() const;
  std::string DevicePath() const { return PortDevice().Device; }

  // Stored for the next open; on an open port the line settings are applied
  // again at once, which discards the bytes pending in both directions.
  void SetBaudRateValue(std::uint32_t baud);
  std::uint32_t BaudRateValue() const { return baud_; }

  // Opens exclusively (flock, and TIOCEXCL but on a pty; on Windows unshared),
  // raw 8N1 at the stored rate, DTR low, RTS high, pending bytes discarded.
  // True when open afterwards; an open port stays open and gives true. On
  // failure LastError()/LastErrorMessage() say why. On Linux the process's
  // controlling terminal is refused, the driver's low-latency flag is set where
  // it has one (best effort), and closing gives the device its line settings
  // and that flag back as they were found.
  bool Connect();
  void Disconnect();  // closing a closed port does nothing
  bool Connected() const;
  // Counts the opens, so a reopened port can be told from the one before.
  std::uint64_t OpenGeneration() const { return openGeneration_; }

  // Writes all bytes unless the driver takes none for more than 500 ms;
  // returns the number written (0 on a closed port).
  std::uint32_t SendData(const std::uint8_t* data, std::uint32_t size);
  // Waits until the driver reports the output queue empty (tcdrain;
  // FlushFileBuffers).
  void Drain();
  // The bytes the driver still holds for output (TIOCOUTQ; on Windows a write
  // still in flight, then ClearCommError), without waiting for them. Once it
  // holds none, drains, which then waits at most for the character in the
  // transmitter, and gives 0. 0 on a closed port; a device that cannot tell is
  // drained at once.
  std::uint32_t OutputPending();

  // While held, received bytes wait in the driver; once let go, they are
  // delivered at the next turn of the event loop. Closing lets go.
  void HoldReceive(bool hold);

  // Raises or drops DTR; nothing while closed. False when the device has no
  // modem lines (a pseudo-terminal answers ENOTTY), which is no error there.
  bool SetDTR(bool on);
  bool DTR() const { return dtr_; }
  // The driver's line-error counts (TIOCGICOUNT; ClearCommError), read now;
  // none where the driver keeps none (a pseudo-terminal) or the port is closed.
  std::optional<TLineErrorCounts> LineErrorCounts();
  // Whether the open device has modem lines (false on a pseudo-terminal).
  bool HasModemLines() const { return hasModemLines_; }

  TPortError LastError() const { return lastError_; }
  const std::string& LastErrorMessage() const { return lastErrorMessage_; }
  // The system's error number behind the last failure (errno; on Windows
  // GetLastError); 0 when it had none (a hang-up, a device that maps to
  // nothing, settings the driver did not take).
  int LastErrno() const { return lastErrno_; }

  TReceiveDataEvent OnReceiveData;
  // Called once when an open port vanishes; the port is closed by then.
  std::function<void(TCommPortDriver* Sender, TPortError error, const std::string& message)>
      OnPortLost;
  // Called on every DTR change, also where the device has no modem lines, so
  // the direction line can be observed on a pseudo-terminal.
  std::function<void(bool on)> OnDtrChanged;

 private:
  // The device this opening goes to, the last failure forgotten; empty, with
  // the failure recorded, when the port maps to none.
  std::string DeviceToOpen();
  // The system's words for a port that maps to no device.
  static std::string NoDeviceText();
  bool ApplyLineSettings();
  bool SetInitialModemLines();
  void CloseFd();
  void ReadAvailable();
  // True when a delivery runs: its handler's nested loop must not read behind
  // its back, so the read waits until that delivery returns.
  bool DeferToRunningDelivery();
  // Hands bytes to OnReceiveData; false when the handler deleted this component.
  bool Deliver(const std::uint8_t* data, std::uint32_t size);
  // Watches the port unless closed, held or inside a delivery's nested loop.
  void UpdateReadNotifier();
  // Sets the modem line itself; only called where the device has modem lines.
  bool SetDtrLine(bool on);
  void ReportLost(int err);
  void Fail(TPortError fallback, int err);
  void FailWith(TPortError error, std::string message);

  std::string portName_ = "\\\\.\\COM2";
  std::optional<int> portNumber_ = 2;  // the number the name was made from; none for a name given
  TDeviceMapper mapper_;
  std::uint32_t baud_ = 4800;
#ifdef _WIN32
  struct TReader;  // the thread that reads the port and wakes the loop
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  // ClearCommError clears the flags it reports, so every call adds them here.
  void NoteCommErrors(DWORD flags);
  TLineErrorCounts commErrors_;
  std::unique_ptr<TReader> reader_;
#else
  void RequestLowLatency();
  void UndoLowLatency();
  bool PeerHungUp() const;

  int fd_ = -1;
  std::optional<termios> foundSettings_;  // the device's settings before the open
  bool lowLatencySetHere_ = false;        // ASYNC_LOW_LATENCY was off and this open set it
  bool exclusiveSetHere_ = false;         // this open set TIOCEXCL
  std::unique_ptr<QSocketNotifier> readNotifier_;
#endif
  bool dtr_ = false;
  bool hasModemLines_ = false;
  TPortError lastError_ = TPortError::None;
  std::string lastErrorMessage_;
  int lastErrno_ = 0;                 // the system's error number of the last failure
  std::uint64_t openGeneration_ = 0;  // tells a reopened port from the one being read
  // Gone with the component, which a receive handler may delete.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool delivering_ = false;      // OnReceiveData runs
  bool nestedDelivery_ = false;  // ... and its nested event loop found more bytes
  bool receiveHeld_ = false;
};
