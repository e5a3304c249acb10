#include "cli/CliRun.h"

#include <cstdlib>
#include <iostream>

#include "cli/BusTrace.h"
#include "cli/ConsoleView.h"
#include "cli/RunRecord.h"
#include "cli/Sha256.h"
#include "driver/WriteDriver.h"
#include "funkce/funkce.h"
#include "platform/Clock.h"
#include "platform/CommPortDriver.h"
#include "platform/Console.h"
#include "platform/Cp1250.h"
#include "platform/EventLoop.h"
#include "platform/FileSystemRoom.h"
#include "platform/PortNaming.h"
#include "platform/SignalWatcher.h"
#include "platform/SuperTimer.h"

namespace {

constexpr int kTimeoutCheckMs = 200;

// The device a port number opens, as the driver maps it.
std::string DeviceOf(TWriteDriver& driver, int portNumber) {
  TCommPortDriver& port = driver.Port();
  port.SetPort(portNumber);
  return port.DevicePath();
}

// Size and SHA-256 of the image pages: the bytes of the file as loaded, the
// parity page (which the writer adds) left out.
TImageFacts FactsOf(std::span<const TPage> imagePages) {
  TImageFacts facts;
  TSha256 hash;
  for (const TPage& page : imagePages) {
    hash.Add(page);
    facts.Size += static_cast<std::int64_t>(page.size());
  }
  facts.Sha256 = hash.HexDigest();
  return facts;
}

// Room for the write's log lines: the start and end lines and those of a few
// differing echoes, with a file system block to spare.
constexpr std::uint64_t kLogRoomBytes = 4096;

// Sets the console view up as the options and the terminal ask.
TConsoleSettings ConsoleSettingsOf(const TCliOptions& o) {
  TConsoleSettings settings;
  settings.Json = o.Json;
  settings.Quiet = o.Quiet;
  if (!o.Quiet) {
    if (StandardErrorIsTerminal()) {
      settings.Progress = TProgressStyle::Bar;
    } else if (!o.Json) {
      settings.Progress = TProgressStyle::Lines;
    }
  }
  const char* term = std::getenv("TERM");
  settings.Escapes = term == nullptr || std::string(term) != "dumb";
  settings.Columns = TerminalColumns;
  settings.Port = o.PortNumber > 0 ? "Com " + std::to_string(o.PortNumber) : o.PortPath;
  settings.TimeoutSeconds = o.TimeoutSeconds;
  settings.MaxRewrites = o.MaxRewrites;
  settings.MaxRestarts = o.MaxRestarts;
  return settings;
}

// Whether the log can take the write's lines, checked before anything is
// sent; the run is finished when it cannot.
bool LogRefused(TConsoleView& view, const std::string& log) {
  int error = 0;
  if (!CanAppendToFile(log, &error)) {
    view.Finish(TCliResult::LogUnavailable, "the log cannot be appended: " + log + ": " +
                                                SystemErrorText(error) + "; nothing was sent");
    return true;
  }
  // Appending works on a full disk until the first line: refuse before
  // anything is sent, not after the controller's program is gone.
  if (const std::string problem = FileSystemRoomProblem(log, kLogRoomBytes); !problem.empty()) {
    view.Finish(TCliResult::LogUnavailable,
                "the log cannot be appended: " + log + ": " + problem + "; nothing was sent");
    return true;
  }
  return false;
}

// Gives the write up when no confirmation came within --timeout or the
// controller started over more often than --max-restarts allows.
void WatchTheWrite(TSuperTimer& watchdog, TWriteDriver& engine, TConsoleView& view,
                   const TCliOptions& o) {
  if (o.TimeoutSeconds <= 0 && o.MaxRestarts <= 0) return;
  const auto limitMs = static_cast<std::uint32_t>(o.TimeoutSeconds) * 1000u;
  watchdog.OnTimer = [&watchdog, &engine, &view, &o, limitMs] {
    if (!engine.Running()) return;
    const bool timedOut =
        o.TimeoutSeconds > 0 && GetTickCount() - engine.LastProgressTick() > limitMs;
    const bool restartedTooOften = o.MaxRestarts > 0 && engine.Core().Restarts() > o.MaxRestarts;
    if (!timedOut && !restartedTooOften) return;
    watchdog.SetEnabled(false);
    // Given up on, which is no user cancel: logged like a program ended mid-write.
    engine.Abandon();
    engine.ReleaseResources();
    if (timedOut) {
      view.TimedOut();
    } else {
      view.RestartedTooOften();
    }
  };
  watchdog.SetInterval(kTimeoutCheckMs);
  watchdog.SetEnabled(true);
}

// A stop before the write started: nothing went out.
bool StoppedEarly(TConsoleView& view) {
  if (!TStopCatcher::Caught()) return false;
  view.Finish(TCliResult::Cancelled, "cancelled before anything was sent");
  return true;
}

// --dry-run: the image, the settings and the port are checked; nothing is sent.
int CheckOnly(TWriteDriver& engine, TConsoleView& view, const TCliOptions& o) {
  std::vector<TPage> pages;
  const bool ready =
      !StoppedEarly(view) && (o.PortNumber > 0 ? engine.CheckOnly(o.PortNumber, pages)
                                               : engine.CheckOnly(o.PortPath, pages));
  if (StoppedEarly(view)) return *view.ExitCode();
  if (ready) {
    view.Checked(FactsOf(pages), static_cast<int>(pages.size()));
  } else {
    view.ClickReturned(false);
  }
  return *view.ExitCode();
}

// The write itself, watched on the bus and traced when asked, until it ends.
int WriteOnTheBus(TWriteDriver& engine, TConsoleView& view, const TCliOptions& o,
                  const std::string& device) {
  TBusWatch bus(
      [&engine, &view]() -> std::optional<int> {
        if (!view.PageWritingStarted()) return std::nullopt;
        return engine.Core().PageIndex();
      },
      [&engine] { return engine.Port().LineErrorCounts(); });
  if (o.TracePath) {
    std::string error;
    const std::string about = std::string("dazeduzaro-cli ") + TWriteDriver::kVersion +
                              " trace: image " + engine.ImagePath() + ", device " + device;
    if (!bus.OpenTrace(UserFilePath(*o.TracePath), TraceAsJson(o), about, error)) {
      view.Finish(TCliResult::TraceUnavailable, "the trace cannot be written: " + *o.TracePath +
                                                    ": " + error + "; nothing was sent");
      return *view.ExitCode();
    }
  }
  engine.SetBusObserver(&bus);
  view.SetBusCountsSource([&bus] { return bus.Counts(); });

  TEventLoop loop;
  view.OnFinished = [&loop](int code) { loop.Exit(code); };

  TSignalWatcher signalWatcher([&engine](int) {
    if (engine.Running()) engine.Btn_PrerusitClick();
  });

  TSuperTimer watchdog;
  WatchTheWrite(watchdog, engine, view, o);

  // A request from now on reaches the watcher and cancels the write; one
  // before it leaves nothing sent, and the trace still gets its end.
  if (!StoppedEarly(view)) {
    try {
      if (o.PortNumber > 0) {
        engine.Btn_ZapsatProgramClick(o.PortNumber);
      } else {
        engine.Btn_ZapsatProgramClick(o.PortPath);
      }
    } catch (const std::exception& e) {
      view.Finish(TCliResult::ImageRefused,
                  std::string("the image could not be read: ") + e.what());
    }
    view.ClickReturned(engine.Running());
  }
  int code = 0;
  if (view.ExitCode()) {
    code = *view.ExitCode();
  } else {
    code = loop.Exec();
    // The telegram on the line finishes: cut short, it would leave a broken
    // frame on the bus.
    engine.FinishLine();
  }
  bus.End(view.Result() ? ResultName(*view.Result()) : "", code, view.Diagnosis());
  engine.SetBusObserver(nullptr);
  return code;
}

}  // namespace

int RunWrite(const TCliOptions& o, const TProgramFiles& files) {
  const TConsoleSettings settings = ConsoleSettingsOf(o);
  TConsoleView view(settings, std::cout, std::cerr);

  TUnitRecord record = RecordAtStart(o, files, settings.Port);
  const std::string recordPath = o.RecordPath ? UserFilePath(*o.RecordPath) : std::string();
  // Set once the engine is made; the record is appended only after the line
  // is finished, so a held record never holds the bus.
  TWriteDriver* writer = nullptr;
  if (o.RecordPath) {
    view.OnRecord = [&record, &path = recordPath, &writer](const TRunSummary& summary) {
      const TUnitRecord end = RecordAtEnd(record, summary, writer ? &writer->Core() : nullptr);
      if (writer != nullptr) writer->FinishLine();
      std::string reason;
      return AppendRecord(path, RecordLine(end), kRecordLockWait, reason) ? std::string() : reason;
    };
  }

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
  writer = &engine;
  engine.SetRewriteLimit(o.MaxRewrites);
  if (o.ImagePath) engine.SetImagePath(*o.ImagePath);
  view.SetImage(engine.ImagePath());

  const std::string device = o.PortNumber > 0 ? DeviceOf(engine, o.PortNumber) : o.PortPath;
  view.SetDevice(device);
  view.SetCountsSource([&engine] {
    return TWriteCounts{engine.Core().Rewrites(), engine.Core().Resends(),
                        engine.Core().Restarts()};
  });
  // Never opened: telegrams there would go onto the console line.
  if (const std::string console = ActiveConsoleOf(device); !console.empty()) {
    view.OnRecord = nullptr;
    view.ConsoleRefused(console);
    return *view.ExitCode();
  }
  if (o.RecordPath) {
    record.Device = device;
    // Now, while the adapter is surely there: a lost port takes its sysfs entry along.
    AddUsbIdentity(record);
    if (const std::string problem = RecordProblem(recordPath, record, files, engine.ImagePath());
        !problem.empty()) {
      view.OnRecord = nullptr;
      view.Finish(TCliResult::RecordUnavailable, "the record cannot be appended: " + *o.RecordPath +
                                                     ": " + problem + "; nothing was sent");
      return *view.ExitCode();
    }
  }
  view.SetImageFactsSource([&engine] {
    const std::vector<TPage>& pages = engine.Core().Pages();
    // The core holds the parity page after the image pages.
    return FactsOf(std::span<const TPage>(pages).first(pages.empty() ? 0 : pages.size() - 1));
  });

  if (o.RequireLog && LogRefused(view, files.LogFile)) return *view.ExitCode();

  if (o.DryRun) return CheckOnly(engine, view, o);
  return WriteOnTheBus(engine, view, o, device);
}
