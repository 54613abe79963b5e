#pragma once
// The hosts' states at a glance: a status bar pane with the counts in the words of
// `hostwarden --status` ("3 hosts: 2 up, 0 changing, 1 down, 0 over the loss
// threshold", after "probing stopped, " while probing is stopped), and the same line
// under the title in the tray icon's tooltip, whose icon carries a red badge while any
// host is down. The counts are taken again twice a second and after every command, so
// they follow the states without each row telling them.
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

#include "engine/HostStatus.h"

namespace hw {

class TrayIcon;

// "probing stopped, 3 hosts: 2 up, ..." as --status heads its table.
QString HostCountsText(const HostStateCounts& counts, bool probing);
// The program's icon with a red badge in its lower right corner.
QIcon BadgedIcon(const QIcon& icon);

class StatusCounts : public QObject {
  Q_OBJECT
 public:
  // probing: whether probing runs now.
  StatusCounts(QLabel* pane, std::function<bool()> probing, QObject* parent = nullptr);

  void SetTray(TrayIcon* tray);
  // Counts now and shows them where they changed.
  void Refresh();
  QLabel* pane() const { return pane_; }
  const QString& text() const { return text_; }
  bool badged() const { return badged_; }

 private:
  QLabel* pane_;
  std::function<bool()> probing_;
  QPointer<TrayIcon> tray_;
  QTimer timer_;
  QString text_;
  bool badged_ = false;
  bool trayShown_ = false;
};

}  // namespace hw
