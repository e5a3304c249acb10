#include "cli/CliRun.h"

#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <iostream>

#include "cli/ConsoleView.h"
#include "cli/SignalWatcher.h"
#include "driver/WriteDriver.h"
#include "platform/Clock.h"
#include "platform/CommPortDriver.h"
#include "platform/Cp1250.h"

namespace {

constexpr int kTimeoutCheckMs = 200;

// The device a port number opens, as the driver maps it.
std::string DeviceOf(TWriteDriver& driver, int portNumber) {
  TCommPortDriver& port = driver.Port();
  port.SetPort(portNumber);
  return port.DevicePath();
}

}  // namespace

int RunWrite(const TCliOptions& o, const TProgramFiles& files) {
  TConsoleSettings settings;
  settings.Json = o.Json;
  settings.Quiet = o.Quiet;
  settings.ProgressBar = !o.Quiet && isatty(STDERR_FILENO) == 1;
  settings.Port = o.PortNumber > 0 ? "Com " + std::to_string(o.PortNumber) : o.PortPath;
  settings.TimeoutSeconds = o.TimeoutSeconds;
  TConsoleView view(settings, std::cout, std::cerr);

  // The log and the controller's texts are Windows-1250. Without the converter
  // the write would fail after the port opened and look like a bad image.
  if (const std::string problem = Cp1250ConverterProblem(); !problem.empty()) {
    view.Finish(TCliResult::BrokenInstallation,
                "broken installation: " + problem +
                    " (the C library's code-page modules are missing: gconv-modules and "
                    "CP1250.so in its gconv folder); nothing was sent");
    return *view.ExitCode();
  }

  TWriteDriver engine(view, files);
  if (o.ImagePath) engine.SetImagePath(*o.ImagePath);
  view.SetImage(engine.ImagePath());
  view.SetDevice(o.PortNumber > 0 ? DeviceOf(engine, o.PortNumber) : o.PortPath);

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
      // Given up on, which is no user cancel: logged like a program ended mid-write.
      engine.Abandon();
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
