#include "cli/CliRun.h"

#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <iostream>

#include "cli/ConsoleView.h"
#include "cli/SignalWatcher.h"
#include "link/Komunikace.h"
#include "main/WriteEngine.h"
#include "platform/Clock.h"

namespace {

constexpr int kTimeoutCheckMs = 200;
// The line the window logs when it is closed during a write; a timeout ends
// the program during a write in the same way, and it is no user cancel.
constexpr const char* kEndedDuringWrite = "Během zápisu ukončen program";

// The device a port number opens, as the engine maps it.
std::string DeviceOf(TWriteEngine& engine, int portNumber) {
  TCommPortDriver& port = engine.Link().Port();
  port.SetPort(portNumber);
  return port.DevicePath();
}

}  // namespace

int RunWrite(const TCliOptions& o, const std::string& programFolder) {
  TConsoleSettings settings;
  settings.Json = o.Json;
  settings.Quiet = o.Quiet;
  settings.ProgressBar = !o.Quiet && isatty(STDERR_FILENO) == 1;
  settings.Port = o.PortNumber > 0 ? "Com " + std::to_string(o.PortNumber) : o.PortPath;
  settings.TimeoutSeconds = o.TimeoutSeconds;
  TConsoleView view(settings, std::cout, std::cerr);

  TWriteEngine engine(view, programFolder);
  engine.SetImagePath(o.ImagePath.value_or(programFolder + TWriteEngine::kImageFileName));
  view.SetImage(engine.ImagePath());
  view.SetDevice(o.PortNumber > 0 ? DeviceOf(engine, o.PortNumber) : o.PortPath);
  view.SetPortFailureSource([&engine] {
    const TCommPortDriver& port = engine.Link().Port();
    const TPortDevice device = port.PortDevice();
    return TPortFailure{
        port.LastError(), port.LastErrorMessage(),
        // An unusable settings file is named in the warning text already.
        device.Source == TDeviceSource::Path || device.Source == TDeviceSource::SettingsUnusable
            ? ""
            : device.Origin()};
  });

  QEventLoop loop;
  view.OnFinished = [&loop](int code) { loop.exit(code); };

  TSignalWatcher signalWatcher([&engine](int) {
    if (engine.Running()) engine.Btn_PrerusitClick();
  });

  QTimer watchdog;
  if (o.TimeoutSeconds > 0) {
    const auto limitMs = static_cast<std::uint32_t>(o.TimeoutSeconds) * 1000u;
    QObject::connect(&watchdog, &QTimer::timeout, [&, limitMs] {
      if (!engine.Running() || GetTickCount() - engine.LastProgressTick() <= limitMs) return;
      watchdog.stop();
      engine.StopResendTimer();
      engine.AppendLogLine(kEndedDuringWrite);
      engine.ReleaseResources();
      view.Finish(TCliResult::Timeout);
    });
    watchdog.start(kTimeoutCheckMs);
  }

  try {
    if (o.PortNumber > 0) {
      engine.Btn_ZapsatProgramClick(o.PortNumber);
    } else {
      engine.Btn_ZapsatProgramClick(o.PortPath);
    }
  } catch (const std::exception& e) {
    view.Finish(TCliResult::ImageRefused, std::string("the image could not be read: ") + e.what());
  }
  view.ClickReturned(engine.Running());
  if (view.ExitCode()) return *view.ExitCode();
  return loop.exec();
}
