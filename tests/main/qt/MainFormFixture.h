#pragma once
// A window on its own program folder in a temp dir, and a stand-in operator
// who reads and closes every modal box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPoint>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "main/qt/MainForm.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

struct TSeenBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon;
  QMessageBox::StandardButtons Buttons;
  QPoint Centre;
};

// Polls for a modal box, notes what it says, and presses its OK button.
class TBoxCloser {
 public:
  TBoxCloser() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      if (beforeClosing_) beforeClosing_(*box);
      Seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                      box->frameGeometry().center()});
      box->button(QMessageBox::Ok)->click();
    });
    timer_.start();
  }
  // Runs while a box is still open, before it is closed.
  void BeforeClosing(std::function<void(QMessageBox&)> f) { beforeClosing_ = std::move(f); }

  std::vector<TSeenBox> Seen;

 private:
  QTimer timer_;
  std::function<void(QMessageBox&)> beforeClosing_;
};

class MainFormFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  std::string Folder() const { return (dir_.path() + QLatin1Char('/')).toStdString(); }
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  void WriteFile(const char* name, const QByteArray& content) const {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
  }
  QByteArray ReadFile(const char* name) const {
    QFile f(Path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  bool Exists(const char* name) const { return QFile::exists(Path(name)); }

  TMainForm& OpenForm() {
    form_ = std::make_unique<TMainForm>(ProgramFilesIn(Folder()));
    return *form_;
  }
  // Shown and active, so clicks and keys reach it as they reach a user's window.
  TMainForm& OpenShownForm() {
    TMainForm& form = OpenForm();
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    return form;
  }

  QTemporaryDir dir_;
  std::unique_ptr<TMainForm> form_;
};
