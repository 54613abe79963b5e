#pragma once
// Small helpers the window tests share.
#include <QString>
#include <QWidget>
#include <functional>

namespace hw::test {

// Runs `act` on the next modal widget (a message box or a dialog) once it shows, from
// the event loop, so that a test can answer a box that an exec() call opens. Gives up
// after timeoutMs; returns at once.
void WhenModalShows(std::function<void(QWidget*)> act, int timeoutMs = 5000);

// The text of a QMessageBox (empty for any other widget).
QString MessageBoxText(QWidget* w);

// Saves a picture of the widget into the build tree's ui-shots folder as name.png and
// returns the path ("" when it could not be saved).
QString SaveShot(QWidget* w, const QString& name);

// Processes events until `done` holds or timeoutMs have passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// An empty host table of full capacity and default settings, for one test.
class HostTableScope {
 public:
  HostTableScope();
  ~HostTableScope();
};

}  // namespace hw::test
