// dazeduzaro-cli: writes the firmware image into the controller from a script.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "cli/ConsoleView.h"
#include "cli/PortListing.h"
#include "driver/WriteDriver.h"
#include "funkce/ProgramFiles.h"
#include "platform/Console.h"
#include "platform/EventLoop.h"
#include "platform/SignalWatcher.h"

int main(int argc, char** argv) {
  // A reader that went away (a closed pipe) ends the printing, not the write:
  // the streams fail quietly and the write and its log go on.
  PrepareConsole();
  // Next, before anything that takes time: a stop request from here on is
  // kept for the write, which ends as cancelled with its finished line,
  // instead of ending the program unannounced.
  const TStopCatcher stopCatcher;

  const std::vector<std::string> args(argv + 1, argv + argc);
  const TCliParse parsed = ParseCliOptions(args);
  if (!parsed.Ok) {
    std::cerr << UsageErrorText(parsed.Error);
    // A script that asked for JSON still gets its error and its finished line.
    if (std::ranges::find(args, "--json") != args.end()) {
      TConsoleSettings settings;
      settings.Json = true;
      TConsoleView(settings, std::cout, std::cerr).UsageRefused(parsed.Error);
    }
    return kExitUsage;
  }
  switch (parsed.Options.Mode) {
    case TCliMode::Help:
      std::cout << UsageText() << '\n'
                << FilesText(ResolveProgramFiles(ExecutableFolder(), CurrentUserEnvironment()));
      return kExitWritten;
    case TCliMode::Version:
      std::cout << TWriteDriver::kVersion << '\n';
      return kExitWritten;
    case TCliMode::ListPorts:
    case TCliMode::MapPort:
    case TCliMode::Write:
      break;
  }

  TApplication app(argc, argv);
  // Beside the executable or in the user's folders, whatever the working directory.
  const TProgramFiles files = ResolveProgramFiles(ExecutableFolder(), CurrentUserEnvironment());
  if (parsed.Options.Mode == TCliMode::ListPorts) {
    ListPorts(files.SettingsFile, TSystemRoots{}, parsed.Options.Json, std::cout, std::cerr);
    return TStopCatcher::Caught() ? kExitCancelled : kExitWritten;
  }
  if (parsed.Options.Mode == TCliMode::MapPort) {
    if (TStopCatcher::Caught()) return kExitCancelled;
    return MapPort(files.SettingsFile, parsed.Options.MapNumber, parsed.Options.MapDevice,
                   std::cout, std::cerr);
  }
  return RunWrite(parsed.Options, files);
}
