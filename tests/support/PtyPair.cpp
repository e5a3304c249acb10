#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ::close(master_);
    Fail("grantpt/unlockpt");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    ::close(master_);
    Fail("ptsname_r");
  }
  slavePath_ = name;
  slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slaveKeeper_ < 0) {
    ::close(master_);
    Fail("open slave");
  }
  // Raw from the start: no echo or line editing of what the master writes.
  termios settings{};
  if (::tcgetattr(slaveKeeper_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(slaveKeeper_, TCSANOW, &settings);
  }
}

PtyPair::~PtyPair() {
  CloseMaster();
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

int PtyPair::PendingAtMaster() const {
  int n = 0;
  return ::ioctl(master_, FIONREAD, &n) == 0 ? n : -1;
}

int PtyPair::SettledAtMaster() const {
  constexpr auto kStable = std::chrono::milliseconds(30);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int count = PendingAtMaster();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < kStable &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (const int now = PendingAtMaster(); now != count) {
      count = now;
      since = std::chrono::steady_clock::now();
    }
  }
  return count;
}

std::vector<std::uint8_t> PtyPair::ReadMaster(std::size_t want, int timeoutMs) {
  std::vector<std::uint8_t> bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buffer[256];
    const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, want - bytes.size()));
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

bool PtyPair::WriteMaster(const std::vector<std::uint8_t>& bytes) {
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}
