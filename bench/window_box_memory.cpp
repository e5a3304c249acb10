// The window's resident memory while it shows message boxes one after another:
// every box is a modal QMessageBox, built, shown, closed with its OK and
// destroyed, as an operator would meet them. Prints RSS and the heap in use
// (glibc's count of allocated bytes) after 1, 10, 100... boxes, and the growth
// per box from the 100th on, when the one-off caches (fonts, icons, styles)
// are filled.
// Usage: window_box_memory [BOXES] [refusal|click]  (QT_QPA_PLATFORM picks the
// platform; offscreen when none is set)
//   refusal: the driver's report of no chosen port, straight to the window;
//   click:   a click on "Zapsat program" with no port saved, the whole path.
#include <malloc.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "funkce/ProgramFiles.h"
#include "main/qt/MainForm.h"

namespace {

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double HeapKb() {
  return static_cast<double>(mallinfo2().uordblks) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int boxes = argc > 1 ? std::atoi(argv[1]) : 1000;
  const bool click = argc > 2 && std::string(argv[2]) == "click";
  if (boxes < 100) {
    std::fprintf(stderr, "window_box_memory: at least 100 boxes\n");
    return 2;
  }
  QTemporaryDir dir;
  QFile settings(dir.filePath(QStringLiteral("DazeDuzaro.ini")));
  // Port 0: every click is refused with the port warning.
  if (!settings.open(QIODevice::WriteOnly) || settings.write("[ComPort]\r\nCislo=0\r\n") < 0)
    return 1;
  settings.close();
  TMainForm form(ProgramFilesIn((dir.path() + QLatin1Char('/')).toStdString()));
  form.show();

  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Ok)->click();
  });
  closer.start();

  long rssAt100 = 0;
  double heapAt100 = 0;
  std::printf("%s, %s platform\n", click ? "clicks on Zapsat program" : "port warnings",
              qPrintable(QGuiApplication::platformName()));
  for (int i = 1; i <= boxes; ++i) {
    if (click) {
      form.Btn_ZapsatProgramClick();
    } else {
      IWriteView& view = form;
      view.WriteRefused({TRefusalKind::NoPort, "", {}, ""});
    }
    if (i == 1 || i == 10 || i % 100 == 0) {
      std::printf("%6d boxes: RSS %6ld kB, heap in use %8.1f kB\n", i, ResidentKb(), HeapKb());
      if (i == 100) {
        rssAt100 = ResidentKb();
        heapAt100 = HeapKb();
      }
    }
  }
  const int after = boxes - 100;
  if (after > 0) {
    std::printf("per box from the 100th on: RSS %.2f kB, heap %.3f kB\n",
                static_cast<double>(ResidentKb() - rssAt100) / after,
                (HeapKb() - heapAt100) / after);
  }
  return 0;
}
