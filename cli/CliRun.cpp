#include "cli/CliRun.h"

#include <glob.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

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

int RunWrite(const TCliOptions& o, const std::string& programFolder) {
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

  TWriteDriver engine(view, programFolder);
  engine.SetImagePath(o.ImagePath.value_or(programFolder + TWriteDriver::kImageFileName));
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

namespace {

std::vector<std::string> Glob(const char* pattern) {
  std::vector<std::string> paths;
  glob_t g{};
  if (glob(pattern, 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) paths.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  // ttyS2 before ttyS10.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const auto digits = [](const std::string& s) {
      std::size_t i = s.size();
      while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
      return i;
    };
    const std::size_t da = digits(a), db = digits(b);
    if (a.compare(0, da, b, 0, db) != 0 || da == a.size() || db == b.size()) return a < b;
    return std::strtoull(a.c_str() + da, nullptr, 10) < std::strtoull(b.c_str() + db, nullptr, 10);
  });
  return paths;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

void ListPorts(const std::string& programFolder, std::ostream& out) {
  std::ostringstream discard;
  TConsoleSettings quiet;
  quiet.Quiet = true;
  TConsoleView view(quiet, discard, discard);
  TWriteDriver engine(view, programFolder);

  struct TMapped {
    int Number;
    std::string Device;
    std::string Canonical;
    bool FromSettings;
    bool Listed = false;
  };
  std::vector<TMapped> mapped;
  for (int n = 1; n <= kMaxPortNumber; ++n) {
    std::string device = DeviceOf(engine, n);
    const bool fromSettings = device != "/dev/ttyS" + std::to_string(n - 1);
    mapped.push_back({n, device, Canonical(device), fromSettings});
  }

  std::vector<std::string> devices;
  for (const char* pattern :
       {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/serial/by-id/*"}) {
    for (auto& d : Glob(pattern)) devices.push_back(std::move(d));
  }

  auto line = [&out](const std::string& left, const std::string& right) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-32s", left.c_str());
    out << buf << (right.empty() ? "" : " ") << right << '\n';
  };
  for (const std::string& device : devices) {
    const std::string canonical = Canonical(device);
    std::string comPorts;
    for (TMapped& m : mapped) {
      if (m.Device != device && (canonical.empty() || m.Canonical != canonical)) continue;
      m.Listed = true;
      if (!comPorts.empty()) comPorts += ", ";
      comPorts += "Com " + std::to_string(m.Number);
      if (m.FromSettings) comPorts += " (" + std::string(TWriteDriver::kSettingsFileName) + ")";
    }
    if (!canonical.empty() && canonical != device && device.rfind("/dev/serial/", 0) == 0) {
      comPorts = "-> " + canonical + (comPorts.empty() ? "" : "  " + comPorts);
    }
    line(device, comPorts);
  }
  for (const TMapped& m : mapped) {
    if (!m.FromSettings || m.Listed) continue;
    line(m.Device, "Com " + std::to_string(m.Number) + " (" + TWriteDriver::kSettingsFileName +
                       (m.Canonical.empty() ? ", missing)" : ")"));
  }
  if (devices.empty() &&
      std::none_of(mapped.begin(), mapped.end(), [](const TMapped& m) { return m.FromSettings; })) {
    out << "No serial devices found.\n";
  }
}
