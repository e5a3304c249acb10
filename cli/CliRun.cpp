#include "cli/CliRun.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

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

// What the end adds to the record line at most: the controller's texts (29
// bytes each, 6 when escaped), blocks C and D in hex, the figures and the cause.
constexpr std::size_t kRecordEndBytes = 1024;

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  // UTF-8 both ways: on Windows a narrow path would be read in another code page.
  const std::filesystem::path absolute = std::filesystem::absolute(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  if (error) return path;
  const auto text = absolute.lexically_normal().generic_u8string();
  return {text.begin(), text.end()};
}

// Why the record could not take this run's line at the end, found before
// anything is sent: the same checks the append makes, its room and the
// line's length. Empty when it can.
std::string RecordProblem(const std::string& path, const TUnitRecord& start,
                          const TProgramFiles& files, const std::string& image) {
  const std::pair<const char*, const std::string*> others[] = {
      {"the image", &image},
      {"the settings file", &files.SettingsFile},
      {"the log", &files.LogFile}};
  for (const auto& [name, other] : others) {
    if (IsSameFile(path, *other)) return std::string("it is the same file as ") + name;
  }
  int error = 0;
  if (!CanAppendToFile(path, &error)) return std::system_category().message(error);
  const std::size_t line = RecordLine(start).size() + kRecordEndBytes;
  if (line > kMaxRecordLine) {
    return "the line would be longer than " + std::to_string(kMaxRecordLine) +
           " bytes (--station and --operator are too long)";
  }
  // A block to spare, as for the log.
  return FileSystemRoomProblem(path, line + kLogRoomBytes);
}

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
  settings.MaxRestarts = o.MaxRestarts;
  TConsoleView view(settings, std::cout, std::cerr);

  TUnitRecord record;
  record.StartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  record.Station = o.Station;
  record.Operator = o.Operator;
  record.Host = HostName();
  record.Image = AbsolutePath(o.ImagePath.value_or(files.ImageFile));
  record.Port = settings.Port;
  record.Device = o.PortPath;
  const std::string recordPath = o.RecordPath ? UserFilePath(*o.RecordPath) : std::string();
  // Set once the engine is made; the record is appended only after the line
  // is finished, so a held record never holds the bus.
  TWriteDriver* writer = nullptr;
  if (o.RecordPath) {
    view.OnRecord = [&record, &path = recordPath, &writer](const TRunSummary& summary) {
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
      r.Restarts = summary.Counts.Restarts;
      r.Cause = summary.Cause;
      if (writer != nullptr) {
        const TWriteCore& core = writer->Core();
        r.IdentificationC = HexOf(core.IdentificationBlocks()[2]);
        r.IdentificationD = HexOf(core.IdentificationBlocks()[3]);
        if (summary.PageWriteStarted && summary.Result != TCliResult::Written) {
          r.StopPage = core.PageIndex();
          r.StopSubpage = core.SubpageIndex();
        }
        writer->FinishLine();
      }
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

  if (o.RequireLog) {
    const std::string& log = files.LogFile;
    int error = 0;
    if (!CanAppendToFile(log, &error)) {
      view.Finish(TCliResult::LogUnavailable, "the log cannot be appended: " + log + ": " +
                                                  SystemErrorText(error) + "; nothing was sent");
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

  // A stop before the write started: nothing went out.
  const auto stoppedEarly = [&view] {
    if (!TStopCatcher::Caught()) return false;
    view.Finish(TCliResult::Cancelled, "cancelled before anything was sent");
    return true;
  };
  if (o.DryRun) {
    std::vector<TPage> pages;
    const bool ready = !stoppedEarly() && (o.PortNumber > 0 ? engine.CheckOnly(o.PortNumber, pages)
                                                            : engine.CheckOnly(o.PortPath, pages));
    if (stoppedEarly()) return *view.ExitCode();
    if (ready) {
      view.Checked(FactsOf(pages), static_cast<int>(pages.size()));
    } else {
      view.ClickReturned(false);
    }
    return *view.ExitCode();
  }

  TEventLoop loop;
  view.OnFinished = [&loop](int code) { loop.Exit(code); };

  TSignalWatcher signalWatcher([&engine](int) {
    if (engine.Running()) engine.Btn_PrerusitClick();
  });

  TSuperTimer watchdog;
  if (o.TimeoutSeconds > 0 || o.MaxRestarts > 0) {
    const auto limitMs = static_cast<std::uint32_t>(o.TimeoutSeconds) * 1000u;
    watchdog.OnTimer = [&, limitMs] {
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

  // A request from now on reaches the watcher and cancels the write.
  if (stoppedEarly()) return *view.ExitCode();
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
  const int code = loop.Exec();
  // The telegram on the line finishes: cut short, it would leave a broken
  // frame on the bus.
  engine.FinishLine();
  return code;
}
