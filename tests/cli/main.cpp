// The signal watcher's socket notifier needs an event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <clocale>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Qt adopts the user's locale; the expected texts are written with a
  // decimal point, whatever locale the tests run in.
  std::setlocale(LC_NUMERIC, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
