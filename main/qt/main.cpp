// The window program: one window, run until it closes.
// Usage: dazeduzaro [IMAGE]   (the image to write instead of the default one)
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "funkce/ProgramFiles.h"
#include "main/qt/MainForm.h"
#include "main/qt/SignalCloser.h"
#include "platform/StandardFds.h"

namespace {

// -v is the window's own, -V the command line's; both programs take both.
const QCommandLineOption kVersionOption({QStringLiteral("v"), QStringLiteral("V"),
                                         QStringLiteral("version")},
                                        QStringLiteral("Displays version information."));

void DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Writes the firmware image into the DORU controller over a serial port."));
  parser.addHelpOption();
  parser.addOption(kVersionOption);
  parser.addPositionalArgument(QStringLiteral("image"),
                               QStringLiteral("The image to write (default: Doru.enc in the "
                                              "folder of the settings)."),
                               QStringLiteral("[IMAGE]"));
}

// --help and --version are answered before the window system starts, which
// needs a display that a terminal over ssh has not got. Single-dash words are
// whole options, so Qt's -reverse is no -v. True when answered.
bool AnswerWithoutWindowSystem(int argc, char* argv[]) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  DescribeOptions(parser);
  // Qt's own options are unknown here; the parse after start-up judges them.
  (void)parser.parse(args);
  if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
    // Names the program in the usage line; it needs no display.
    const QCoreApplication core(argc, argv);
    std::fputs(qPrintable(parser.helpText()), stdout);
    std::fputs("\nQt's standard options, such as -platform NAME, are accepted too.\n", stdout);
    return true;
  }
  if (parser.isSet(kVersionOption)) {
    std::printf("%s %s\n", kApplicationTitle, TWriteDriver::kVersion);
    return true;
  }
  return false;
}

// The window system could not start (no display, none reachable): Qt
// reports it as fatal and would abort with its own advice. The user is told
// what is missing instead, and the exit code says it.
constexpr int kExitNoDisplay = 3;

void RefuseWithoutWindowSystem(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return;
  }
  std::fputs(
      "dazeduzaro: the window needs a display (an X11 or Wayland session, or -platform "
      "NAME) and none could be used; dazeduzaro-cli writes the controller from a terminal.\n",
      stderr);
  std::fflush(stderr);
  std::_Exit(kExitNoDisplay);
}

}  // namespace

int main(int argc, char* argv[]) {
  OpenClosedStandardFds();
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(TWriteDriver::kVersion));
  if (AnswerWithoutWindowSystem(argc, argv)) return 0;

  const QtMessageHandler previousHandler = qInstallMessageHandler(RefuseWithoutWindowSystem);
  QApplication app(argc, argv);
  qInstallMessageHandler(previousHandler);
  // Matches the installed dazeduzaro.desktop, so the desktop shows its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("dazeduzaro"));
  QApplication::setWindowIcon(QIcon::fromTheme(
      QStringLiteral("dazeduzaro"), QIcon(QStringLiteral(":/dazeduzaro/dazeduzaro.png"))));

  QCommandLineParser parser;
  DescribeOptions(parser);
  parser.process(app);
  const QStringList images = parser.positionalArguments();
  if (images.size() > 1) {
    qCritical("dazeduzaro: one image at most; try --help");
    return 2;
  }

  TProgramFiles files = ResolveProgramFiles(ExecutableFolder(), CurrentUserEnvironment());
  // Resolved now: the working directory plays no part once the window runs.
  if (!images.isEmpty())
    files.ImageFile = QFileInfo(images.front()).absoluteFilePath().toStdString();
  TMainForm mainForm(files);
  const TSignalCloser closer(mainForm);
  mainForm.show();
  const int status = QApplication::exec();
  // Closed by a signal: the parent learns which, as from a program it killed.
  return closer.ClosedBy() != 0 ? 128 + closer.ClosedBy() : status;
}
