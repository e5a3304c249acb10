// dazeduzaro-cli: writes the firmware image into the controller from a script.
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "cli/PortListing.h"
#include "driver/WriteDriver.h"
#include "funkce/ProgramFiles.h"
#include "platform/Console.h"
#include "platform/EventLoop.h"

int main(int argc, char** argv) {
  // A reader that went away (a closed pipe) ends the printing, not the write:
  // the streams fail quietly and the write and its log go on.
  PrepareConsole();

  const std::vector<std::string> args(argv + 1, argv + argc);
  const TCliParse parsed = ParseCliOptions(args);
  if (!parsed.Ok) {
    std::cerr << UsageErrorText(parsed.Error);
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
    return kExitWritten;
  }
  if (parsed.Options.Mode == TCliMode::MapPort) {
    return MapPort(files.SettingsFile, parsed.Options.MapNumber, parsed.Options.MapDevice,
                   std::cout, std::cerr);
  }
  return RunWrite(parsed.Options, files);
}
