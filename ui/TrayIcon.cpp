/*
 * Keeps an icon in the notification area, waiting for a tray if there is none. TrayIcon combines
 * the title, counts and badge and hands the result to Place; SystemTrayIcon stores it and either
 * updates its existing icon or polls. Poll asks for a StatusNotifierItem host first, then for an
 * XEmbed tray manager, and the first one found decides the kind given to Create. That kind later
 * selects which click asks for the window.
 */
#include "ui/TrayIcon.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/StatusCounts.h"

namespace hw {

Q_LOGGING_CATEGORY(lcTray, "hostwarden.tray")

namespace {

constexpr int kPollMs = 250;
constexpr int kSlowPollMs = 2000;
const char* const kWatcherService = "org.kde.StatusNotifierWatcher";
const char* const kWatcherPath = "/StatusNotifierWatcher";

const char* KindName(TrayKind kind) {
  switch (kind) {
    case TrayKind::kStatusNotifier:
      return "StatusNotifierItem";
    case TrayKind::kXEmbed:
      return "XEmbed";
    case TrayKind::kNone:
      break;
  }
  return "none";
}

// The X screen of DISPLAY (":0.1" is screen 1): the tray selection is per screen.
int DisplayScreen() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const char* colon = std::strrchr(display, ':');
  // Searched for after the last colon, so dots in a host name do not count: "a.b:0" gives screen
  // 0.
  const char* dot = colon != nullptr ? std::strchr(colon, '.') : nullptr;
  return dot != nullptr ? std::atoi(dot + 1) : 0;
}

}  // namespace

bool ActivationOpensWindow(TrayKind kind, QSystemTrayIcon::ActivationReason reason) {
  switch (kind) {
    case TrayKind::kStatusNotifier:
      return reason == QSystemTrayIcon::Trigger;
    case TrayKind::kXEmbed:
      return reason == QSystemTrayIcon::DoubleClick;
    case TrayKind::kNone:
      break;
  }
  return false;
}

bool StatusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) return false;
  // Qt uses the tray only once a host (the panel's part that draws the items) has
  // registered with the watcher; a watcher alone shows nothing.
  QDBusMessage get =
      QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks the calling thread for up to 1000 ms; a timeout or an error comes back as another
  // message type and counts as no host.
  QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // Properties.Get wraps its value in a D-Bus variant, which has to be unwrapped before the
  // boolean can be read.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool XEmbedTrayPresent() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  // The tray manager owns the selection _NET_SYSTEM_TRAY_S<screen> (freedesktop system tray).
  QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DisplayScreen());
  // The reply is allocated by xcb with malloc and belongs to the caller, hence free as the
  // deleter.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr),
      &std::free);
  if (!atom) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
  // The atom exists in any case after the request above; only an owner of the selection shows that
  // a tray manager is running.
  return owner && owner->owner != XCB_NONE;
}

SystemTrayIcon::SystemTrayIcon(int waitMs, QObject* parent) : TrayIcon(parent), waitMs_(waitMs) {
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &SystemTrayIcon::Poll);
}

SystemTrayIcon::~SystemTrayIcon() { Remove(); }

void TrayIcon::Show(const QIcon& icon, const QString& toolTip, QMenu* menu) {
  icon_ = icon;
  title_ = toolTip;
  menu_ = menu;
  placed_ = true;
  PlaceComposed();
}

void TrayIcon::ShowCounts(const QString& countLine, bool badge) {
  countLine_ = countLine;
  badge_ = badge;
  // Counts that come before the first Show are kept and appear with it.
  if (placed_) PlaceComposed();
}

void TrayIcon::PlaceComposed() {
  shownTip_ = countLine_.isEmpty() ? title_ : title_ + QLatin1Char('\n') + countLine_;
  Place(badge_ ? BadgedIcon(icon_) : icon_, shownTip_, menu_);
}

void SystemTrayIcon::Place(const QIcon& icon, const QString& toolTip, QMenu* menu) {
  // These members are separate from the private ones of the same name in TrayIcon: here icon_ is
  // the Qt tray object and image_ the composed picture.
  image_ = icon;
  toolTip_ = toolTip;
  menu_ = menu;
  wanted_ = true;
  // Also the way back after Remove, which hides the icon but keeps the object.
  if (icon_ != nullptr) {
    icon_->setIcon(image_);
    icon_->setToolTip(toolTip_);
    icon_->setContextMenu(menu_);
    icon_->show();
    return;
  }
  // While polling runs, storing the values is enough, because Create reads the latest ones.
  if (!poll_.isActive()) Poll();
}

void SystemTrayIcon::Poll() {
  if (!wanted_ || icon_ != nullptr) {
    poll_.stop();
    return;
  }
  if (StatusNotifierHostPresent()) {
    Create(TrayKind::kStatusNotifier);
    return;
  }
  if (XEmbedTrayPresent()) {
    Create(TrayKind::kXEmbed);
    return;
  }
  // No tray yet (the panel may start after the program at log-on): Qt is not asked
  // before there is one, since it would settle on "none" for good. After the first
  // wait the watch goes on, seldom.
  if (waitedMs_ == 0) qCDebug(lcTray) << "no tray yet; waiting";
  // The direct call from Place counts as a full interval as well: with waitMs_ at 1000 the fourth
  // look, about 750 ms after the first, brings the sum to 1000 and switches to the slow interval.
  waitedMs_ += poll_.interval();
  if (waitedMs_ >= waitMs_ && poll_.interval() != kSlowPollMs) {
    qCDebug(lcTray) << "no tray after" << waitedMs_ << "ms; watching for one every" << kSlowPollMs << "ms";
    poll_.setInterval(kSlowPollMs);
  }
  if (!poll_.isActive()) poll_.start();
}

void SystemTrayIcon::Create(TrayKind kind) {
  // Stopped for good, since icon_ is set below and Place then no longer polls.
  poll_.stop();
  kind_ = kind;
  qCDebug(lcTray) << "tray kind:" << KindName(kind) << "after" << waitedMs_ << "ms";
  // Qt's own check of the D-Bus tray happens here, at the first tray call.
  icon_ = new QSystemTrayIcon(image_, this);
  icon_->setToolTip(toolTip_);
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Other activations are ignored, such as the single trigger that precedes a double click under
    // XEmbed.
    if (ActivationOpensWindow(kind_, reason)) emit openRequested();
  });
  icon_->show();
}

void SystemTrayIcon::Remove() {
  wanted_ = false;
  poll_.stop();
  if (icon_ != nullptr) icon_->hide();
}

bool SystemTrayIcon::IsShown() const {
  // The test of icon_ comes first so that Qt is not asked about the tray before Create has found
  // one.
  return icon_ != nullptr && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace hw
#include "ui/StatusCounts.h"
