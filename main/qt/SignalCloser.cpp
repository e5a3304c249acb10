#include "main/qt/SignalCloser.h"

#include <QApplication>
#include <QWidget>

TSignalCloser::TSignalCloser(QWidget& window)
    : window_(window), watcher_([this](int signalNumber) { Close(signalNumber); }) {}

void TSignalCloser::Close(int signalNumber) {
  if (closedBy_ != 0) return;
  closedBy_ = signalNumber;
  // A box open at that moment would hold the program until someone pressed
  // OK, and nobody will after a logout. The window closes once the box's
  // loop has returned into the write that opened it, not beneath it.
  if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != &window_) {
    box->close();
    QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
    return;
  }
  window_.close();
}
