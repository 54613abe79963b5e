/*
 * Lets a test drive windows from the thread that runs them, by polling on a timer or by pumping
 * events, and gives it a fresh host table and settings. The table and settings are globals, so two
 * HostTableScope objects must not overlap.
 */
#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <memory>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Settings.h"

namespace hw::test {

void WhenModalShows(std::function<void(QWidget*)> act, int timeoutMs) {
  auto timer = new QTimer;
  // Shared with the lambda, because this function returns before the first tick.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act, timeoutMs]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
      // Stopped before act runs: act may spin the event loop itself, and another tick would then
      // call it a second time.
      timer->stop();
      timer->deleteLater();
      act(modal);
    } else if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

QString MessageBoxText(QWidget* w) {
  auto* box = qobject_cast<QMessageBox*>(w);
  return box != nullptr ? box->text() : QString();
}

QString SaveShot(QWidget* w, const QString& name) {
  QDir().mkpath(HW_UI_SHOT_DIR);
  QString path = QString(HW_UI_SHOT_DIR) + "/" + name + ".png";
  return w->grab().save(path) ? path : QString();
}

// With a condition that never holds, this is a plain wait that keeps the windows alive.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more, so a condition met during the last round of events still counts.
  return done();
}

HostTableScope::HostTableScope() {
  // A group left by earlier code is kept and only emptied.
  if (hostGroups[0] == nullptr) CreateGroup(kHostCapacity);
  ClearHosts(0);
  hostsChanged = false;
  currentSettings = std::make_unique<Settings>();
}

HostTableScope::~HostTableScope() {
  DestroyGroups();
  hostsChanged = false;
}

}  // namespace hw::test
