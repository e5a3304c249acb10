#pragma once
// The scripted controller at the far end of a pseudo-terminal, inside the
// test's own event loop: what the tool writes goes to the script, the
// script's answers go back on the line. Tests run the tool and this
// controller in one thread; RunUntil (RunUntil.h) drives both.
#include <QSocketNotifier>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ControllerScript.h"
#include "tests/support/PtyPair.h"

class ScriptedController {
 public:
  static constexpr std::uint8_t kAddress = TControllerScript::kAddress;
  using TResponder = TControllerScript::TResponder;

  // Creates the pseudo-terminal; throws std::runtime_error without one.
  ScriptedController();
  ~ScriptedController();
  ScriptedController(const ScriptedController&) = delete;
  ScriptedController& operator=(const ScriptedController&) = delete;

  // The device path the tool opens.
  const std::string& SlavePath() const { return pty_.SlavePath(); }

  void SetIdentification(std::uint16_t registerAddress, std::string bytes) {
    script_.SetIdentification(registerAddress, std::move(bytes));
  }
  void SetSilent(bool silent) { script_.SetSilent(silent); }
  void MismatchNextEcho(std::uint16_t registerAddress) {
    script_.MismatchNextEcho(registerAddress);
  }
  void SetResponder(TResponder responder) { script_.SetResponder(std::move(responder)); }
  // Writes bytes to the line as they are.
  void Send(const std::vector<std::uint8_t>& bytes);
  // Reads and handles whatever the tool has written so far, without waiting.
  void ReadPending();
  // Hangs up: the tool's port sees its device vanish.
  void Hangup();

  const std::vector<TSentTelegram>& Telegrams() const { return script_.Telegrams(); }
  void ClearTelegrams() { script_.ClearTelegrams(); }
  const std::map<std::uint16_t, std::vector<std::uint8_t>>& Memory() const {
    return script_.Memory();
  }

 private:
  PtyPair pty_;
  std::unique_ptr<QSocketNotifier> notifier_;
  TControllerScript script_;
};
