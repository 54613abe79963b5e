#pragma once
// The notification-area icon. A Linux desktop offers one of two kinds of tray: a
// StatusNotifierItem host over D-Bus (Plasma, GNOME with the AppIndicator extension,
// most panels of today) or the older XEmbed system tray of X11. Qt decides which one
// it uses at the first tray call and never looks again, so the real icon looks for a
// tray itself and makes that call only once one exists: at log-on the program may
// start before the panel. The kinds also differ in their clicks: a StatusNotifierItem
// host has no double click (its Activate arrives as a single trigger), while under
// XEmbed a double click sends a trigger first; the window opens on the one that means
// "open" for the kind in use.
//
// The main window only needs TrayIcon, so that offscreen tests, where no tray ever
// exists, can use a fake.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

class QMenu;

namespace hw {

enum class TrayKind { kNone, kStatusNotifier, kXEmbed };

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Puts the icon with its tooltip and menu into the notification area, now or once a
  // tray exists.
  void Show(const QIcon& icon, const QString& toolTip, QMenu* menu);
  // The hosts' counts as the tooltip's second line, and a badge on the icon while any
  // host is down (badge). Kept until changed, also across a later Show.
  void ShowCounts(const QString& countLine, bool badge);
  const QString& shownToolTip() const { return shownTip_; }
  bool badgeShown() const { return badge_; }
  virtual void Remove() = 0;
  // True while an icon really stands in a notification area, so that hiding the
  // window leaves the user a way back to it.
  virtual bool IsShown() const = 0;

 signals:
  // The activation that opens the window on this kind of tray.
  void openRequested();

 protected:
  // Puts the icon as composed (badge, counts) where the tray is.
  virtual void Place(const QIcon& icon, const QString& toolTip, QMenu* menu) = 0;

 private:
  void PlaceComposed();

  bool placed_ = false;
  QIcon icon_;
  QString title_;
  QPointer<QMenu> menu_;
  QString countLine_;
  bool badge_ = false;
  QString shownTip_;
};

// Whether an activation of the icon opens the main window: a double click on an
// XEmbed tray, a trigger (Activate) on a StatusNotifierItem host; a single click on
// an XEmbed tray does nothing.
bool ActivationOpensWindow(TrayKind kind, QSystemTrayIcon::ActivationReason reason);

// The checks made before Qt's first tray call (they make no such call themselves).
// A StatusNotifierWatcher with a registered host on the session bus:
bool StatusNotifierHostPresent();
// An XEmbed tray manager on the X display (false off X11):
bool XEmbedTrayPresent();

// QSystemTrayIcon, created once a tray exists. Until then the program has no icon,
// and the window minimises instead of hiding.
class SystemTrayIcon : public TrayIcon {
  Q_OBJECT

 public:
  // waitMs: how long to look for a tray four times a second; after that it is looked
  // for every two seconds.
  explicit SystemTrayIcon(int waitMs, QObject* parent = nullptr);
  ~SystemTrayIcon() override;

  void Remove() override;
  bool IsShown() const override;

  TrayKind kind() const { return kind_; }
  bool created() const { return icon_ != nullptr; }

 protected:
  void Place(const QIcon& icon, const QString& toolTip, QMenu* menu) override;

 private:
  void Poll();
  void Create(TrayKind kind);

  int waitMs_;
  int waitedMs_ = 0;
  QTimer poll_;
  TrayKind kind_ = TrayKind::kNone;
  QSystemTrayIcon* icon_ = nullptr;
  bool wanted_ = false;
  QIcon image_;
  QString toolTip_;
  QPointer<QMenu> menu_;
};

}  // namespace hw
