#include "platform/CommPortDriver.h"

#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

struct BaudEntry {
  std::uint32_t value;
  speed_t code;
};

constexpr BaudEntry kBaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool BaudCode(std::uint32_t baud, speed_t& code) {
  for (const BaudEntry& e : kBaudTable) {
    if (e.value == baud) {
      code = e.code;
      return true;
    }
  }
  return false;
}

// The one place where the system's error number becomes the component's error.
// `fallback` is what an error without a more telling meaning counts as.
TPortError PortErrorFromErrno(int err, TPortError fallback) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return TPortError::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return TPortError::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
      return TPortError::Permission;
    default:
      return fallback;
  }
}

// A pseudo-terminal's exclusive flag outlives a holder that dies without
// closing (SIGKILL) for as long as the pty's master stays open, and would shut
// every later run out but root's. The flock excludes our own runs and dies with
// its holder, and a pty has no users but the program that made it.
bool IsPseudoTerminal(const struct stat& info) {
  if (!S_ISCHR(info.st_mode)) return false;
  const unsigned int kind = major(info.st_rdev);
  return (kind >= UNIX98_PTY_SLAVE_MAJOR &&
          kind < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) ||
         kind == PTY_SLAVE_MAJOR;
}

// Both mean "this device has no such control", which a pseudo-terminal answers.
bool IsNotSupported(int err) {
  return err == ENOTTY || err == EINVAL;
}

// /dev/tty: major 5, minor 0.
constexpr unsigned kTtyMajor = 5;

}  // namespace

std::optional<dev_t> ControllingTerminalDevice() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields follow the last ')':
  // state, ppid, pgrp, session, tty_nr.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  long long ppid = 0, pgrp = 0, session = 0, ttyNr = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr) || ttyNr == 0) return std::nullopt;
  const auto encoded = static_cast<unsigned long long>(ttyNr);
  const unsigned major = static_cast<unsigned>((encoded >> 8) & 0xfff);
  const unsigned minor = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
  return makedev(major, minor);
}

bool IsControllingTerminal(dev_t device, std::optional<dev_t> controlling) {
  if (device == makedev(kTtyMajor, 0)) return true;
  return controlling.has_value() && *controlling == device;
}

TCommPortDriver::TCommPortDriver() : readNotifier_(new QSocketNotifier(QSocketNotifier::Read)) {
  readNotifier_->setEnabled(false);
  QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { ReadAvailable(); });
}

TCommPortDriver::~TCommPortDriver() {
  // Handlers may belong to objects already gone; close without calling them.
  OnDtrChanged = nullptr;
  Disconnect();
}

bool TCommPortDriver::Connected() const {
  return fd_ >= 0;
}

bool TCommPortDriver::Connect() {
  if (Connected()) return true;
  lastError_ = TPortError::None;
  lastErrorMessage_.clear();
  lastErrno_ = 0;

  const TPortDevice device = PortDevice();
  const std::string& path = device.Device;
  if (path.empty()) {
    FailWith(TPortError::NotFound, device.Problem.empty() ? std::strerror(ENODEV) : device.Problem);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(TPortError::Other, errno);
    return false;
  }
  // Telegrams sent there would go to the operator's own terminal and leave it raw.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
      IsControllingTerminal(info.st_rdev, ControllingTerminalDevice())) {
    ::close(fd);
    FailWith(TPortError::Other, "it is the terminal this program runs in, not a serial port");
    return false;
  }
  fd_ = fd;
  // TIOCEXCL does not stop root; the advisory lock does.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    CloseFd();
    Fail(TPortError::Other, err);
    return false;
  }
  if (!IsPseudoTerminal(info)) {
    if (::ioctl(fd_, TIOCEXCL) == 0) {
      exclusiveSetHere_ = true;
    } else if (!IsNotSupported(errno)) {
      const int err = errno;
      CloseFd();
      Fail(TPortError::Other, err);
      return false;
    }
  }
  termios found{};
  if (::tcgetattr(fd_, &found) == 0) foundSettings_ = found;
  if (!ApplyLineSettings()) {
    CloseFd();
    return false;
  }
  RequestLowLatency();
  if (!SetInitialModemLines()) {
    CloseFd();
    return false;
  }
  ++openGeneration_;
  readNotifier_->setSocket(fd_);
  UpdateReadNotifier();
  return true;
}

bool TCommPortDriver::ApplyLineSettings() {
  speed_t speed = 0;
  if (!BaudCode(baud_, speed)) {
    FailWith(TPortError::Settings, "unsupported baud rate " + std::to_string(baud_));
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    Fail(TPortError::Settings, errno);
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
    Fail(TPortError::Settings, errno);
    return false;
  }
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    Fail(TPortError::Settings, errno);
    return false;
  }
  // tcsetattr succeeds when any one of the changes was taken; only reading the
  // settings back tells whether the driver took all of them.
  termios back{};
  if (::tcgetattr(fd_, &back) != 0) {
    Fail(TPortError::Settings, errno);
    return false;
  }
  if (::cfgetispeed(&back) != speed || ::cfgetospeed(&back) != speed ||
      (back.c_cflag & CSIZE) != CS8 || (back.c_cflag & (PARENB | CSTOPB)) != 0) {
    FailWith(TPortError::Settings,
             "the driver did not take " + std::to_string(baud_) + " baud 8N1");
    return false;
  }
  ::tcflush(fd_, TCIOFLUSH);
  return true;
}

void TCommPortDriver::RequestLowLatency() {
  // Without it an FTDI adapter holds received bytes for up to 16 ms (its
  // latency timer). Optional: drivers without the request work as they are.
  lowLatencySetHere_ = false;
  serial_struct serial{};
  if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  lowLatencySetHere_ = ::ioctl(fd_, TIOCSSERIAL, &serial) == 0;
}

void TCommPortDriver::UndoLowLatency() {
  // The flag outlives the descriptor and would keep the adapter's timer at 1 ms
  // for the next program; only our own bit is put back.
  if (!lowLatencySetHere_) return;
  lowLatencySetHere_ = false;
  serial_struct serial{};
  if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0) return;
  serial.flags &= ~ASYNC_LOW_LATENCY;
  (void)::ioctl(fd_, TIOCSSERIAL, &serial);
}

bool TCommPortDriver::SetInitialModemLines() {
  // Opening a tty raises DTR, which would switch the bus transmitter on. Single
  // line requests keep RTS as it is; TIOCMSET would rewrite both.
  int rts = TIOCM_RTS;
  if (::ioctl(fd_, TIOCMBIS, &rts) != 0) {
    if (!IsNotSupported(errno)) {
      Fail(TPortError::Settings, errno);
      return false;
    }
    hasModemLines_ = false;
    dtr_ = false;
    return true;
  }
  int dtr = TIOCM_DTR;
  if (::ioctl(fd_, TIOCMBIC, &dtr) != 0) {
    Fail(TPortError::Settings, errno);
    return false;
  }
  hasModemLines_ = true;
  dtr_ = false;
  return true;
}

void TCommPortDriver::CloseFd() {
  readNotifier_->setEnabled(false);
  readNotifier_->setSocket(-1);
  receiveHeld_ = false;
  // The exclusive flag outlives our descriptor while anyone else holds the tty
  // (a simulator keeps its slave open), and would lock us out on reopen. Only
  // ours is taken back: a refused open leaves the holder's flag standing.
  if (exclusiveSetHere_) ::ioctl(fd_, TIOCNXCL);
  exclusiveSetHere_ = false;
  // A terminal or adapter shared with other programs is left as it was found.
  if (foundSettings_) ::tcsetattr(fd_, TCSANOW, &*foundSettings_);
  foundSettings_.reset();
  UndoLowLatency();
  // close() also releases the advisory lock.
  ::close(fd_);
  fd_ = -1;
  hasModemLines_ = false;
  const bool wasOn = dtr_;
  dtr_ = false;
  if (wasOn && OnDtrChanged) OnDtrChanged(false);
}

std::uint32_t TCommPortDriver::SendData(const std::uint8_t* data, std::uint32_t size) {
  if (!Connected() || data == nullptr) return 0;
  using Clock = std::chrono::steady_clock;
  std::uint32_t written = 0;
  auto lastProgress = Clock::now();
  while (written < size) {
    const std::uint32_t chunk = std::min(size - written, kOutBufSize);
    const ssize_t n = ::write(fd_, data + written, chunk);
    if (n > 0) {
      written += static_cast<std::uint32_t>(n);
      lastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
    const auto left = kOutputTimeoutMs - waited.count();
    if (left <= 0) break;
    pollfd pfd{fd_, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
  }
  return written;
}

void TCommPortDriver::Drain() {
  if (!Connected()) return;
  while (::tcdrain(fd_) != 0 && errno == EINTR) {
  }
}

std::uint32_t TCommPortDriver::OutputPending() {
  if (!Connected()) return 0;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) return static_cast<std::uint32_t>(queued);
  Drain();
  return 0;
}

std::optional<TLineErrorCounts> TCommPortDriver::LineErrorCounts() {
  if (!Connected()) return std::nullopt;
  serial_icounter_struct counter{};
  if (::ioctl(fd_, TIOCGICOUNT, &counter) != 0) return std::nullopt;
  TLineErrorCounts counts;
  counts.Framing = static_cast<std::uint32_t>(counter.frame);
  counts.Parity = static_cast<std::uint32_t>(counter.parity);
  counts.Overrun = static_cast<std::uint32_t>(counter.overrun + counter.buf_overrun);
  counts.Break = static_cast<std::uint32_t>(counter.brk);
  return counts;
}

bool TCommPortDriver::SetDtrLine(bool on) {
  int line = TIOCM_DTR;
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

void TCommPortDriver::ReadAvailable() {
  // A handler may run a modal box; the delivery that runs it switches the
  // notifier on again when it returns.
  if (!Connected() || DeferToRunningDelivery()) return;
  std::uint8_t buffer[kInBufSize];
  // One read a wake-up: the event loop runs between deliveries, so a cancel,
  // a signal or a timer is served even when the answers never stop coming.
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      if (!Deliver(buffer, static_cast<std::uint32_t>(n))) return;
      // Reopened meanwhile: the new opening is watched from here on.
      if (!Connected()) return;
      break;
    }
    // With VMIN = VTIME = 0 a drained tty reads 0, not EAGAIN; a real hang-up
    // shows in the poll below.
    if (n == 0) {
      if (PeerHungUp()) {
        ReportLost(0);
        return;
      }
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) break;
    ReportLost(errno);
    return;
  }
  UpdateReadNotifier();
}

void TCommPortDriver::HoldReceive(bool hold) {
  receiveHeld_ = hold;
  UpdateReadNotifier();
}

void TCommPortDriver::UpdateReadNotifier() {
  const bool watch = Connected() && !receiveHeld_ && !nestedDelivery_;
  if (readNotifier_->isEnabled() != watch) readNotifier_->setEnabled(watch);
}

bool TCommPortDriver::PeerHungUp() const {
  pollfd pfd{fd_, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TCommPortDriver::ReportLost(int err) {
  CloseFd();
  lastError_ = TPortError::Lost;
  lastErrorMessage_ = err != 0 ? std::strerror(err) : "the device hung up";
  lastErrno_ = err;
  if (OnPortLost) OnPortLost(this, lastError_, lastErrorMessage_);
}

void TCommPortDriver::Fail(TPortError fallback, int err) {
  FailWith(PortErrorFromErrno(err, fallback), std::strerror(err));
  lastErrno_ = err;
}
