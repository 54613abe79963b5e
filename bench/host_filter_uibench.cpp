// The find filter over the host list at its full size of 65535 hosts, offscreen: each
// keystroke of a few searches typed into the find field, timed from the key to the
// repainted list, and the Escape that clears it. Every keystroke must stay under
// 100 ms. Prints the time of each keystroke and the slowest; exits 1 when one is over.
#include <arpa/inet.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Settings.h"
#include "probe/HostMonitor.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListPane.h"
#include "ui/lists/HostListView.h"

namespace {

using namespace hw;

void FillTable() {
  for (uint32_t i = 0; i < kHostCapacity; ++i) {
    HostRecord* h = AppendHost();
    const uint32_t k = (i * 2654435761u) >> 8;
    h->name = "host " + std::to_string(k % 100000);
    h->description = (k % 3 == 0) ? "rack " + std::to_string(k % 40) + " in the north hall" : std::string();
    h->SetHostName("h" + std::to_string(k % 977) + ".example.net");
    h->ipAddress = htonl(0x0A000000u + (k & 0xFFFF));
    h->eventState = static_cast<int32_t>(k % 3);
  }
}

// A key typed into the field as the keyboard would give it.
void Type(QWidget* w, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QApplication app(argc, argv);

  CreateGroup(kHostCapacity);
  currentSettings = std::make_unique<Settings>();
  FillTable();
  HostListModel model;
  HostMonitor monitor(0, &model, nullptr);
  model.SetMonitor(&monitor);
  model.ReloadRows();
  HostListPane pane(&model);
  pane.resize(1400, 900);
  pane.show();
  QApplication::processEvents();
  pane.findField()->setFocus();

  double slowest = 0;
  auto key = [&](const char* what, auto press) {
    QElapsedTimer t;
    t.start();
    press();
    QApplication::processEvents();
    pane.view()->viewport()->repaint();
    const double ms = Ms(t);
    slowest = std::max(slowest, ms);
    std::printf("%-28s %6d rows shown %8.1f ms\n", what, pane.view()->model()->rowCount(), ms);
  };
  for (const char* search : {"10.0.1", "north", "EXAMPLE.NET", "down", "h97.", "zzz"}) {
    for (const char* c = search; *c != 0; ++c) {
      const std::string what = std::string("'") + std::string(search, static_cast<size_t>(c - search + 1)) + "'";
      const QChar ch = QLatin1Char(*c);
      key(what.c_str(), [&] { Type(pane.findField(), ch.toUpper().unicode(), QString(ch)); });
    }
    key("Escape (clears)", [&] { Type(pane.findField(), Qt::Key_Escape, QString()); });
  }
  std::printf("%-28s %8.1f ms (budget 100 ms)\n", "slowest keystroke", slowest);
  DestroyGroups();
  return slowest < 100 ? 0 : 1;
}
