/*
 * Hands the event loop to Qt: the owner holds a QCoreApplication, each loop a QEventLoop, both
 * kept out of the header by the private state structs.
 */
#include "platform/EventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>

struct TApplication::TSystemState {
  // QCoreApplication keeps the reference to argc, so the caller's own variable is passed through,
  // not a copy.
  TSystemState(int& argc, char** argv) : Application(argc, argv) {}
  QCoreApplication Application;
};

TApplication::TApplication(int& argc, char** argv)
    : system_(std::make_unique<TSystemState>(argc, argv)) {}

TApplication::~TApplication() = default;

struct TEventLoop::TSystemState {
  QEventLoop Loop;
};

TEventLoop::TEventLoop() : system_(std::make_unique<TSystemState>()) {}

TEventLoop::~TEventLoop() = default;

int TEventLoop::Exec() {
  return system_->Loop.exec();
}

void TEventLoop::Exit(int code) {
  system_->Loop.exit(code);
}

void ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
