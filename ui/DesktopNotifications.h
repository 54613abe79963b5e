#pragma once
// Events as desktop notifications (org.freedesktop.Notifications on the session bus).
// A burst of events is one notification, updated in place (replaces_id) at most once
// every kUpdateGapMs: its summary counts the events by kind ("3 hosts down"), its body
// names the first hosts. Urgency is critical for hosts down, unreachable or flapping
// and normal otherwise. Its action "Open" asks for the window with the burst's hosts
// selected. Without a notification service nothing fails: the user is told once.
//
// Sits between the engine and the event list: every row goes on to the list.
// Window thread only.
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/ViewInterfaces.h"

class QAbstractItemView;

namespace hw {

class DesktopNotifications : public QObject, public EventList {
  Q_OBJECT
 public:
  static constexpr int kUpdateGapMs = 2000;
  // A burst ends when no event came for this long, or when its notification is closed.
  static constexpr int kBurstQuietMs = 30000;
  // Hosts named in the body.
  static constexpr int kNamesShown = 5;

  // next: the event list the rows go on to (may be null). notice: told once, in words
  // for the user, when there is no notification service. bus: the session bus.
  DesktopNotifications(EventList* next, std::function<void(const std::string&)> notice,
                       QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr,
                       int burstQuietMs = kBurstQuietMs);
  ~DesktopNotifications() override;

  void AppendEvent(const EventRow& row) override;
  void ClearEvents() override;

  // The summary and body the burst shows now (empty summary: no burst).
  QString Summary() const;
  QString Body() const;

 signals:
  // The user chose "Open" on a notification: the addresses of its hosts.
  void openRequested(const QStringList& addresses);

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  void Send();
  void EndBurst();
  void NoService(const QString& why);

  EventList* next_;
  QDBusConnection bus_;
  std::function<void(const std::string&)> notice_;
  bool connected_ = false;
  bool told_ = false;  // the user heard there is no service

  // The burst.
  std::vector<std::pair<std::string, uint64_t>> kinds_;  // in the order first seen
  QStringList names_;                                    // the first hosts' names
  QStringList addresses_;                                // every host of the burst, once
  uint64_t events_ = 0;
  bool critical_ = false;
  uint32_t id_ = 0;        // the server's id of the burst's notification; 0: none yet
  bool inFlight_ = false;  // a Notify call waits for its reply
  bool dirty_ = false;     // events came since the last call
  QElapsedTimer sinceSent_;
  QTimer update_;
  QTimer quiet_;
  QMap<uint32_t, QStringList> shown_;  // the hosts of notifications that may still be open
};

// Selects the listed hosts with these addresses in the host list's view (rows are the
// host list's rows); the first of them becomes current and is scrolled to.
void SelectListedHosts(QAbstractItemView* view, const QStringList& addresses);

}  // namespace hw
