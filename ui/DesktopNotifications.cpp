/*
 * Turns the stream of event rows into desktop notifications over D-Bus while passing each row on
 * to the next event list. AppendEvent adds a row to the burst's counters and either sends at once
 * or leaves the call to the update timer, and Send makes one asynchronous Notify call from Summary
 * and Body. The reply supplies the id that later calls replace and schedules another call if more
 * events came meanwhile. EndBurst, reached from the quiet timer or from the server's close signal,
 * resets the counters so that the next event opens a new notification.
 */
#include "ui/DesktopNotifications.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QItemSelection>
#include <QSet>
#include <QVariantMap>
#include <algorithm>

#include "core/HostEntry.h"
#include "core/HostList.h"
#include "core/HostRecord.h"
#include "core/Settings.h"
#include "notify/MailDigest.h"
#include "ui/TextConvert.h"

namespace hw {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Kinds that want the user now.
bool IsCritical(const std::string& kind) { return kind == "down" || kind == "unreachable" || kind == "flapping"; }

QString Trimmed(const std::string& text) { return FromStored(text).trimmed(); }

}  // namespace

DesktopNotifications::DesktopNotifications(EventList* next, std::function<void(const std::string&)> notice,
                                           QDBusConnection bus, QObject* parent, int burstQuietMs)
    : QObject(parent), next_(next), bus_(std::move(bus)), notice_(std::move(notice)) {
  update_.setSingleShot(true);
  connect(&update_, &QTimer::timeout, this, [this] { Send(); });
  quiet_.setSingleShot(true);
  quiet_.setInterval(burstQuietMs);
  connect(&quiet_, &QTimer::timeout, this, [this] {
    // Not before the burst's last events were shown.
    if (dirty_ || inFlight_ || update_.isActive())
      quiet_.start();
    else
      EndBurst();
  });
}

DesktopNotifications::~DesktopNotifications() = default;

// Clears only the list behind this one; the burst and its notification stay as they are.
void DesktopNotifications::ClearEvents() {
  if (next_ != nullptr) next_->ClearEvents();
}

// The row is forwarded before the settings are looked at, so the list receives it even with
// notifications turned off or no settings loaded.
void DesktopNotifications::AppendEvent(const EventRow& row) {
  if (next_ != nullptr) next_->AppendEvent(row);
  const Settings* s = currentSettings.get();
  if (s == nullptr || s->desktopNotifications == 0) return;

  const std::string kind = DigestKind(row.eventText);
  auto k = std::find_if(kinds_.begin(), kinds_.end(), [&](const auto& e) { return e.first == kind; });
  if (k == kinds_.end())
    kinds_.emplace_back(kind, 1);
  else
    ++k->second;
  critical_ = critical_ || IsCritical(kind);
  ++events_;
  const QString address = Trimmed(row.address);
  // A host counts once per burst however many events it has. Both lists grow together until names_
  // is full, which lets Body take the difference of their sizes as the number of unnamed hosts.
  if (!addresses_.contains(address)) {
    addresses_.append(address);
    if (names_.size() < kNamesShown) names_.append(row.description.empty() ? address : Trimmed(row.description));
  }
  quiet_.start();
  dirty_ = true;
  // At most one call per gap; the first event of a burst is shown at once.
  if (inFlight_ || update_.isActive()) return;
  // With the last call 500 ms ago the timer is set to 1500 ms; before the first call the clock is
  // invalid and counts as a full gap.
  const qint64 waited = sinceSent_.isValid() ? sinceSent_.elapsed() : kUpdateGapMs;
  if (waited >= kUpdateGapMs)
    Send();
  else
    update_.start(static_cast<int>(kUpdateGapMs - waited));
}

// Only the first kind carries the noun: three "down" events and one "unreachable" give "3 hosts
// down, 1 unreachable".
QString DesktopNotifications::Summary() const {
  QString summary;
  for (const auto& [kind, n] : kinds_) {
    if (summary.isEmpty())
      summary = QString::number(n) + (n == 1 ? " host " : " hosts ") + QString::fromStdString(kind);
    else
      summary += ", " + QString::number(n) + " " + QString::fromStdString(kind);
  }
  return summary;
}

// Seven hosts give five names followed by " and 2 more".
QString DesktopNotifications::Body() const {
  QString body = names_.join(", ");
  const qsizetype more = addresses_.size() - names_.size();
  if (more > 0) body += QStringLiteral(" and %1 more").arg(more);
  return body;
}

void DesktopNotifications::Send() {
  if (!dirty_ || inFlight_ || events_ == 0) return;
  QDBusConnection& bus = bus_;
  if (!bus.isConnected()) {
    NoService(QStringLiteral("no session bus"));
    // Left set, this flag would make the quiet timer restart itself forever and the burst would
    // never end.
    dirty_ = false;
    return;
  }
  // Subscribed once, and before the first Notify, so that no signal about that notification is
  // missed.
  if (!connected_) {
    connected_ = true;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  // The notification protocol wants the urgency as a byte, hence the uchar rather than an int.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(critical_ ? 2 : 1)));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("hostwarden"));
  // An id_ of 0 asks for a new notification, any other value replaces that one; the final -1
  // leaves the display time to the server.
  call << QStringLiteral("Hostwarden") << static_cast<uint>(id_) << QStringLiteral("hostwarden") << Summary() << Body()
       << QStringList{QStringLiteral("open"), QStringLiteral("Open")} << hints << -1;
  // Cleared before the call goes out, so an event arriving while it is in flight sets it again and
  // the reply handler sees it.
  dirty_ = false;
  inFlight_ = true;
  sinceSent_.start();
  // A copy, because the burst may gain hosts or end before the reply comes.
  const QStringList hosts = addresses_;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, hosts](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    inFlight_ = false;
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      NoService(reply.error().message());
    } else {
      if (events_ > 0) id_ = reply.value();  // the burst may have ended meanwhile
      shown_.insert(reply.value(), hosts);
    }
    if (dirty_ && !update_.isActive()) {
      const qint64 waited = sinceSent_.elapsed();
      // A reply that took longer than the gap would give a negative delay, so it is held at 0.
      update_.start(static_cast<int>(std::max<qint64>(0, kUpdateGapMs - waited)));
    }
  });
}

// Leaves shown_ alone, so "Open" on an earlier burst's notification still finds its hosts, and
// sinceSent_ too, so the gap also holds between bursts.
void DesktopNotifications::EndBurst() {
  kinds_.clear();
  names_.clear();
  addresses_.clear();
  events_ = 0;
  critical_ = false;
  id_ = 0;
  dirty_ = false;
  update_.stop();
}

void DesktopNotifications::NoService(const QString& why) {
  if (told_) return;
  told_ = true;
  if (notice_)
    notice_("Desktop notifications are not shown: no notification service on the session bus (" + ToStored(why) + ")");
}

void DesktopNotifications::OnActionInvoked(uint id, const QString& action) {
  if (action != QLatin1String("open") && action != QLatin1String("default")) return;
  // The signal reaches every listener on the bus, so ids of other programs' notifications turn up
  // here and are ignored.
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  emit openRequested(it.value());
}

void DesktopNotifications::OnClosed(uint id, uint) {
  shown_.remove(id);
  if (id == id_ && id_ != 0) EndBurst();
}

void SelectListedHosts(QAbstractItemView* view, const QStringList& addresses) {
  QAbstractItemModel* model = view != nullptr ? view->model() : nullptr;
  if (model == nullptr) return;
  const QSet<QString> wanted(addresses.begin(), addresses.end());
  // The view may show the list through the find filter: a host's row there is not its
  // row in the list, and a host the filter hides is not selected.
  auto* proxy = qobject_cast<QAbstractProxyModel*>(model);
  auto viewIndex = [&](int row, int column) {
    return proxy != nullptr ? proxy->mapFromSource(proxy->sourceModel()->index(row, column))
                            : model->index(row, column);
  };
  QItemSelection selection;
  QModelIndex first;
  ForEachListedHost([&](uint32_t row, const HostRecord& host) {
    if (!wanted.contains(QString::fromStdString(HostAddressText(host)))) return;
    const QModelIndex left = viewIndex(static_cast<int>(row), 0);
    if (!left.isValid()) return;
    // Compares rows as the view shows them, since a proxy may order them differently from the
    // list.
    if (!first.isValid() || left.row() < first.row()) first = left;
    selection.select(left, viewIndex(static_cast<int>(row), model->columnCount() - 1));
  });
  // When no host matched, the selection is empty and this just clears the old one.
  view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (first.isValid()) {
    // NoUpdate moves the current index without replacing the selection just made.
    view->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    view->scrollTo(first);
  }
}

}  // namespace hw
