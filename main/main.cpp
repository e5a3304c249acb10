// The window program: one window, run until it closes.
// Usage: dazeduzaro [IMAGE]   (the image to write instead of the default one)
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QString>
#include <QStringList>

#include "funkce/ProgramFiles.h"
#include "main/MainForm.h"
#include "platform/StandardFds.h"

int main(int argc, char* argv[]) {
  OpenClosedStandardFds();
  QApplication app(argc, argv);
  // Only the name: an explicit display name would be appended to the
  // window's caption by the window system.
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  QApplication::setApplicationVersion(QString::fromLatin1(TWriteDriver::kVersion));
  // Matches the installed dazeduzaro.desktop, so the desktop shows its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("dazeduzaro"));
  QApplication::setWindowIcon(QIcon::fromTheme(
      QStringLiteral("dazeduzaro"), QIcon(QStringLiteral(":/dazeduzaro/dazeduzaro.png"))));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Writes the firmware image into the DORU controller over a serial port."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("image"),
                               QStringLiteral("The image to write (default: Doru.enc in the "
                                              "folder of the settings)."),
                               QStringLiteral("[IMAGE]"));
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
  mainForm.show();
  return QApplication::exec();
}
