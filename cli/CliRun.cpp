#include "cli/CliRun.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/BusTrace.h"
#include "cli/ConsoleView.h"
#include "cli/Sha256.h"
#include "cli/UnitRecord.h"
#include "driver/WriteDriver.h"
#include "funkce/funkce.h"
#include "platform/Clock.h"
#include "platform/CommPortDriver.h"
#include "platform/Console.h"
#include "platform/Cp1250.h"
#include "platform/EventLoop.h"
#include "platform/FileSystemRoom.h"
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

}  // namespace

int RunWrite(const TCliOptions& o, const TProgramFiles& files) {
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
  TConsoleView view(settings, std::cout, std::cerr);

  TUnitRecord record;
  record.StartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  record.Station = o.Station;
  record.Operator = o.Operator;
  record.Port = settings.Port;
  record.Device = o.PortPath;
  record.Image = o.ImagePath.value_or(files.ImageFile);
  const std::string recordPath = o.RecordPath ? UserFilePath(*o.RecordPath) : std::string();
  if (o.RecordPath) {
    view.OnRecord = [&record, &path = recordPath](const TRunSummary& summary) {
      TUnitRecord r = record;
      r.EndMs = summary.EndMs;
      if (summary.Image) {
        r.ImageSize = summary.Image->Size;
        r.ImageSha256 = summary.Image->Sha256;
      }
      r.Serial = summary.Serial;
      r.ProductionDate = summary.ProductionDate;
      r.Result = ResultName(summary.Result);
      r.ExitCode = summary.ExitCode;
      r.Pages = summary.PagesWritten;
      r.Subpages = summary.SubpagesConfirmed;
      r.Rewrites = summary.Counts.Rewrites;
      r.Resends = summary.Counts.Resends;
      r.Verdict = summary.Verdict;
      std::string reason;
      return AppendRecord(path, RecordLine(r), kRecordLockWait, reason) ? std::string() : reason;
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
  engine.SetRewriteLimit(o.MaxRewrites);
  if (o.ImagePath) engine.SetImagePath(*o.ImagePath);
  view.SetImage(engine.ImagePath());
  const std::string device = o.PortNumber > 0 ? DeviceOf(engine, o.PortNumber) : o.PortPath;
  view.SetDevice(device);
  view.SetCountsSource([&engine] {
    return TWriteCounts{engine.Core().Rewrites(), engine.Core().Resends()};
  });
  if (o.RecordPath) {
    record.Device = device;
    // Now, while the adapter is surely there: a lost port takes its sysfs entry along.
    AddUsbIdentity(record);
    int error = 0;
    if (!CanAppendToFile(recordPath, &error)) {
      view.OnRecord = nullptr;
      view.Finish(TCliResult::RecordUnavailable, "the record cannot be appended: " + *o.RecordPath +
                                                     ": " + std::system_category().message(error) +
                                                     "; nothing was sent");
      return *view.ExitCode();
    }
  }
  view.SetImageFactsSource([&engine] {
    const std::vector<TPage>& pages = engine.Core().Pages();
    // The core holds the parity page after the image pages.
    return FactsOf(std::span<const TPage>(pages).first(pages.empty() ? 0 : pages.size() - 1));
  });

  if (o.RequireLog) {
    const std::string& log = files.LogFile;
    int error = 0;
    if (!CanAppendToFile(log, &error)) {
      view.Finish(TCliResult::LogUnavailable, "the log cannot be appended: " + log + ": " +
                                                  std::system_category().message(error) +
                                                  "; nothing was sent");
      return *view.ExitCode();
    }
    // Appending works on a full disk until the first line: refuse before
    // anything is sent, not after the controller's program is gone.
    if (const std::string problem = FileSystemRoomProblem(log, kLogRoomBytes); !problem.empty()) {
      view.Finish(TCliResult::LogUnavailable,
                  "the log cannot be appended: " + log + ": " + problem + "; nothing was sent");
      return *view.ExitCode();
    }
  }

  if (o.DryRun) {
    std::vector<TPage> pages;
    const bool ready = o.PortNumber > 0 ? engine.CheckOnly(o.PortNumber, pages)
                                        : engine.CheckOnly(o.PortPath, pages);
    if (ready) {
      view.Checked(FactsOf(pages), static_cast<int>(pages.size()));
    } else {
      view.ClickReturned(false);
    }
    return *view.ExitCode();
  }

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
  if (o.TimeoutSeconds > 0) {
    const auto limitMs = static_cast<std::uint32_t>(o.TimeoutSeconds) * 1000u;
    watchdog.OnTimer = [&, limitMs] {
      if (!engine.Running() || GetTickCount() - engine.LastProgressTick() <= limitMs) return;
      watchdog.SetEnabled(false);
      // Given up on, which is no user cancel: logged like a program ended mid-write.
      engine.Abandon();
      engine.ReleaseResources();
      view.TimedOut();
    };
    watchdog.SetInterval(kTimeoutCheckMs);
    watchdog.SetEnabled(true);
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
  int code = 0;
  if (view.ExitCode()) {
    code = *view.ExitCode();
  } else {
    code = loop.Exec();
    // The telegram on the line finishes: cut short, it would leave a broken
    // frame on the bus. The loop sleeps until its next step is due.
    while (engine.Transmitting()) ProcessEvents();
  }
  bus.End(view.Result() ? ResultName(*view.Result()) : "", code, view.Diagnosis());
  engine.SetBusObserver(nullptr);
  return code;
}
