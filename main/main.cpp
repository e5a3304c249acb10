// The window program: one window, run until it closes.
#include <QApplication>
#include <QString>

#include "main/MainForm.h"
#include "platform/StandardFds.h"

int main(int argc, char* argv[]) {
  OpenClosedStandardFds();
  QApplication app(argc, argv);
  // Only the name: an explicit display name would be appended to the
  // window's caption by the window system.
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  TMainForm mainForm;
  mainForm.show();
  return QApplication::exec();
}
