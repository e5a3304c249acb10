#include "platform/CommPortDriver.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "funkce/SystemText_win32.h"
#include "platform/LoopWindow_win32.h"

namespace {

// The reader's read returns this long after the last byte of a burst: at
// 4800 baud a character takes 2.08 ms, so an answer comes in one piece, and
// it is handed on 3 ms after its last byte, with no polling interval on top.
constexpr DWORD kReadIntervalMs = 3;

// The one place where the system's error becomes the component's error.
TPortError PortErrorFromSystem(DWORD error, TPortError fallback) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return TPortError::NotFound;
    // Windows answers an open COM port with access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return TPortError::Busy;
    default:
      return fallback;
  }
}

}  // namespace

// The reader thread keeps one overlapped read pending and wakes the loop with
// a message, which any loop dispatches, a modal box's too. What is read waits
// here until the loop's thread delivers it. A read that fails (a USB adapter
// pulled) is kept as the error that ends the opening.
struct TCommPortDriver::TReader {
  std::mutex Mutex;
  std::vector<std::uint8_t> Received;
  DWORD Error = ERROR_SUCCESS;
  HANDLE Quit = nullptr;
  std::atomic<bool> Quitting{false};  // a kernel event asked each read would cost a system call
  std::unique_ptr<win32::TLoopWake> Wake;
  std::thread Thread;
  // The write in flight; its bytes stay here until it completes.
  OVERLAPPED Write{};
  HANDLE WriteDone = nullptr;  // Write's event, which the tag bit in Write.hEvent hides
  std::vector<std::uint8_t> WriteBytes;
  bool Writing = false;
};

TCommPortDriver::TCommPortDriver() = default;

TCommPortDriver::~TCommPortDriver() {
  // Handlers may belong to objects already gone; close without calling them.
  OnDtrChanged = nullptr;
  Disconnect();
}

bool TCommPortDriver::Connected() const {
  return handle_ != INVALID_HANDLE_VALUE;
}

bool TCommPortDriver::Connect() {
  if (Connected()) return true;
  lastError_ = TPortError::None;
  lastErrorMessage_.clear();

  const TPortDevice device = PortDevice();
  if (device.Device.empty()) {
    FailWith(TPortError::NotFound,
             device.Problem.empty() ? win32::ErrorMessage(ERROR_FILE_NOT_FOUND) : device.Problem);
    return false;
  }
  // No sharing: a second open of the port is refused, so two programs never
  // drive one bus at once.
  const HANDLE handle =
      CreateFileW(win32::Widen(device.Device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(TPortError::Other, static_cast<int>(GetLastError()));
    return false;
  }
  handle_ = handle;
  if (GetFileType(handle_) != FILE_TYPE_CHAR) {
    CloseFd();
    FailWith(TPortError::Other, "it is no serial port");
    return false;
  }
  if (!SetupComm(handle_, kInBufSize, kOutBufSize) || !ApplyLineSettings()) {
    if (lastError_ == TPortError::None)
      Fail(TPortError::Settings, static_cast<int>(GetLastError()));
    CloseFd();
    return false;
  }
  if (!SetInitialModemLines()) {
    CloseFd();
    return false;
  }
  ++openGeneration_;
  reader_ = std::make_unique<TReader>();
  reader_->WriteDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // With the low bit set no completion packet is queued for a write: no port
  // is bound, but the system would still be asked, once a telegram.
  reader_->Write.hEvent =
      reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(reader_->WriteDone) | 1);
  reader_->Quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  reader_->Wake = std::make_unique<win32::TLoopWake>([this] { ReadAvailable(); });
  reader_->Thread = std::thread([handle = handle_, reader = reader_.get()] {
    OVERLAPPED read{};
    read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::uint8_t buffer[kInBufSize];
    // ReadFile and WriteFile reset their OVERLAPPED's event themselves.
    while (!reader->Quitting) {
      DWORD got = 0;
      DWORD error = ERROR_SUCCESS;
      if (!ReadFile(handle, buffer, sizeof buffer, &got, &read)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING) {
          const HANDLE handles[] = {reader->Quit, read.hEvent};
          if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
            CancelIoEx(handle, &read);
            GetOverlappedResult(handle, &read, &got, TRUE);
            break;
          }
          error = GetOverlappedResult(handle, &read, &got, FALSE) ? ERROR_SUCCESS : GetLastError();
        }
      }
      // Aborted by a purge or by the close, which the loop's test sees.
      if (error == ERROR_OPERATION_ABORTED) continue;
      if (error != ERROR_SUCCESS) {
        const std::lock_guard<std::mutex> lock(reader->Mutex);
        reader->Error = error;
        reader->Wake->Raise();
        break;
      }
      if (got > 0) {
        const std::lock_guard<std::mutex> lock(reader->Mutex);
        reader->Received.insert(reader->Received.end(), buffer, buffer + got);
        reader->Wake->Raise();
      }
    }
    CloseHandle(read.hEvent);
  });
  return true;
}

bool TCommPortDriver::ApplyLineSettings() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb)) {
    Fail(TPortError::Settings, static_cast<int>(GetLastError()));
    return false;
  }
  dcb.BaudRate = baud_;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(handle_, &dcb)) {
    Fail(TPortError::Settings, static_cast<int>(GetLastError()));
    return false;
  }
  DCB back{};
  back.DCBlength = sizeof back;
  if (!GetCommState(handle_, &back) || back.BaudRate != baud_ || back.ByteSize != 8 ||
      back.Parity != NOPARITY || back.StopBits != ONESTOPBIT) {
    FailWith(TPortError::Settings,
             "the driver did not take " + std::to_string(baud_) + " baud 8N1");
    return false;
  }
  // Reads wait for the first byte and end a short gap after the last; a write
  // ends once the driver has taken no byte for 500 ms past its line time.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadIntervalMs;
  timeouts.WriteTotalTimeoutMultiplier = 10'000 / std::max<std::uint32_t>(baud_, 1) + 1;
  timeouts.WriteTotalTimeoutConstant = kOutputTimeoutMs;
  if (!SetCommTimeouts(handle_, &timeouts)) {
    Fail(TPortError::Settings, static_cast<int>(GetLastError()));
    return false;
  }
  PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return true;
}

bool TCommPortDriver::SetInitialModemLines() {
  // A port without modem lines (a pseudo-terminal under Wine, some virtual
  // ports) refuses the request; that is no error there.
  hasModemLines_ = EscapeCommFunction(handle_, SETRTS) && EscapeCommFunction(handle_, CLRDTR);
  dtr_ = false;
  return true;
}

void TCommPortDriver::CloseFd() {
  receiveHeld_ = false;
  if (reader_) {
    reader_->Quitting = true;
    SetEvent(reader_->Quit);
    CancelIoEx(handle_, nullptr);
    if (reader_->Thread.joinable()) reader_->Thread.join();
    if (reader_->Writing) {
      DWORD done = 0;
      GetOverlappedResult(handle_, &reader_->Write, &done, TRUE);
    }
    CloseHandle(reader_->WriteDone);
    CloseHandle(reader_->Quit);
    reader_.reset();
  }
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  hasModemLines_ = false;
  const bool wasOn = dtr_;
  dtr_ = false;
  if (wasOn && OnDtrChanged) OnDtrChanged(false);
}

std::uint32_t TCommPortDriver::SendData(const std::uint8_t* data, std::uint32_t size) {
  if (!Connected() || data == nullptr || size == 0) return 0;
  TReader& r = *reader_;
  // One write at a time: the one before must have left for the driver.
  if (r.Writing) {
    DWORD done = 0;
    GetOverlappedResult(handle_, &r.Write, &done, TRUE);
    r.Writing = false;
  }
  const std::uint32_t chunk = std::min(size, kOutBufSize);
  r.WriteBytes.assign(data, data + chunk);
  DWORD done = 0;
  if (WriteFile(handle_, r.WriteBytes.data(), chunk, &done, &r.Write)) return done;
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  // The driver has the bytes and puts them on the line while the loop runs
  // on; OutputPending() tells when they are gone.
  r.Writing = true;
  return chunk;
}

void TCommPortDriver::Drain() {
  if (!Connected()) return;
  if (reader_->Writing) {
    DWORD done = 0;
    GetOverlappedResult(handle_, &reader_->Write, &done, TRUE);
    reader_->Writing = false;
  }
  FlushFileBuffers(handle_);
}

std::uint32_t TCommPortDriver::OutputPending() {
  if (!Connected()) return 0;
  TReader& r = *reader_;
  if (r.Writing) {
    if (!HasOverlappedIoCompleted(&r.Write)) return static_cast<std::uint32_t>(r.WriteBytes.size());
    DWORD done = 0;
    GetOverlappedResult(handle_, &r.Write, &done, FALSE);
    r.Writing = false;
  }
  DWORD errors = 0;
  COMSTAT status{};
  const bool cleared = ClearCommError(handle_, &errors, &status) != 0;
  if (cleared) NoteCommErrors(errors);
  if (cleared && status.cbOutQue > 0) return status.cbOutQue;
  Drain();
  return 0;
}

void TCommPortDriver::NoteCommErrors(DWORD flags) {
  commErrors_ = AddCommErrorFlags(commErrors_, flags);
}

std::optional<TLineErrorCounts> TCommPortDriver::LineErrorCounts() {
  if (!Connected()) return std::nullopt;
  DWORD errors = 0;
  if (ClearCommError(handle_, &errors, nullptr) == 0) return std::nullopt;
  NoteCommErrors(errors);
  return commErrors_;
}

bool TCommPortDriver::SetDtrLine(bool on) {
  return EscapeCommFunction(handle_, on ? SETDTR : CLRDTR) != 0;
}

void TCommPortDriver::ReadAvailable() {
  // The delivery that runs a nested loop looks again when it returns.
  if (!Connected() || DeferToRunningDelivery() || receiveHeld_) return;
  std::vector<std::uint8_t> bytes;
  DWORD error = ERROR_SUCCESS;
  {
    const std::lock_guard<std::mutex> lock(reader_->Mutex);
    const std::size_t n = std::min<std::size_t>(reader_->Received.size(), kInBufSize);
    bytes.assign(reader_->Received.begin(), reader_->Received.begin() + static_cast<long>(n));
    reader_->Received.erase(reader_->Received.begin(),
                            reader_->Received.begin() + static_cast<long>(n));
    if (bytes.empty()) error = reader_->Error;
  }
  if (error != ERROR_SUCCESS) {
    ReportLost(static_cast<int>(error));
    return;
  }
  if (bytes.empty()) return;
  const std::uint64_t opening = openGeneration_;
  if (!Deliver(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return;
  if (!Connected() || opening != openGeneration_) return;
  // One delivery a turn of the loop; what came meanwhile, or an error, next.
  UpdateReadNotifier();
}

void TCommPortDriver::HoldReceive(bool hold) {
  receiveHeld_ = hold;
  UpdateReadNotifier();
}

void TCommPortDriver::UpdateReadNotifier() {
  if (!Connected() || receiveHeld_ || nestedDelivery_) return;
  const std::lock_guard<std::mutex> lock(reader_->Mutex);
  if (!reader_->Received.empty() || reader_->Error != ERROR_SUCCESS) reader_->Wake->Raise();
}

void TCommPortDriver::ReportLost(int err) {
  CloseFd();
  lastError_ = TPortError::Lost;
  lastErrorMessage_ = win32::ErrorMessage(static_cast<DWORD>(err));
  lastErrno_ = err;
  if (OnPortLost) OnPortLost(this, lastError_, lastErrorMessage_);
}

void TCommPortDriver::Fail(TPortError fallback, int err) {
  FailWith(PortErrorFromSystem(static_cast<DWORD>(err), fallback),
           win32::ErrorMessage(static_cast<DWORD>(err)));
}
