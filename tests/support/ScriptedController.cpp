#include "tests/support/ScriptedController.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

ScriptedController::ScriptedController() {
  notifier_ = std::make_unique<QSocketNotifier>(pty_.MasterFd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadPending(); });
}

ScriptedController::~ScriptedController() = default;

void ScriptedController::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(pty_.MasterFd(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pfd{pty_.MasterFd(), POLLOUT, 0};
      ::poll(&pfd, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      throw std::runtime_error("write to the pseudo-terminal master failed");
    }
  }
}

void ScriptedController::ReadPending() {
  if (pty_.MasterFd() < 0) return;
  std::vector<std::uint8_t> received;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pty_.MasterFd(), buffer, sizeof buffer);
    if (n > 0) {
      received.insert(received.end(), buffer, buffer + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  const std::vector<std::uint8_t> answers = script_.Receive(received);
  if (!answers.empty()) Send(answers);
}

void ScriptedController::Hangup() {
  notifier_.reset();
  pty_.CloseMaster();
}
