// A StatusNotifierWatcher with a host, as a panel of Plasma or GNOME's AppIndicator
// extension offers it, for the desktop test on a private session bus; and the calls a
// panel makes on a registered item.
//
//   hw_fake_watcher serve LOG      own org.kde.StatusNotifierWatcher; every item that
//                                  registers is written to LOG as "item SERVICE"
//   hw_fake_watcher tooltip SERVICE  prints the item's tooltip title
//   hw_fake_watcher menu SERVICE     AboutToShow, then one line per menu item:
//                                  "LABEL enabled=0|1" ("-" for a separator)
//   hw_fake_watcher activate SERVICE the panel's left click (Activate)
//   hw_fake_watcher click SERVICE LABEL  chooses the menu item LABEL
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// The adaptor puts its properties, slots and signals on the bus under the interface named in
// Q_CLASSINFO, on whatever path its parent object is registered at. Qt reaches them through the
// meta-object, so their names and argument types are the D-Bus contract and cannot be renamed
// freely.
class Watcher : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  Watcher(QObject* parent, const QString& log) : QDBusAbstractAdaptor(parent), log_(log) {}

  QStringList items() const { return items_; }
  // Constantly true, so an item that asks whether a panel is present is told yes without anyone
  // calling RegisterStatusNotifierHost.
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

 public slots:
  // The string is stored and logged as the caller sent it, and a second registration gives a
  // second entry. The log is opened, appended to and closed within the call, so a test that polls
  // the file can read the line while the server keeps running.
  void RegisterStatusNotifierItem(const QString& service) {
    items_ << service;
    QFile f(log_);
    if (f.open(QIODevice::Append)) f.write(("item " + service + "\n").toUtf8());
    emit StatusNotifierItemRegistered(service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QString log_;
  QStringList items_;
};

// Blocks for at most 5000 ms. An error reply or a timeout prints the message and ends the process
// with status 1, so callers go on only with a real reply and need no error path of their own.
QDBusMessage Call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& args = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
  m.setArguments(args);
  QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(method), qPrintable(reply.errorMessage()));
    std::exit(1);
  }
  return reply;
}

// Get wraps its result in a D-Bus variant; the QDBusVariant is taken off here so that callers
// convert the plain value. Structures stay a QDBusArgument that the caller must take apart.
QVariant Property(const QString& service, const QString& name) {
  QDBusMessage reply = Call(service, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {kItemInterface, name});
  return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// The id is what the menu's Event call needs; the label is only how the command line finds the
// item.
struct MenuItem {
  int id;
  QString label;  // "-" for a separator
  bool enabled;
};

// The children of a dbusmenu layout node (ia{sv}av).
QList<MenuItem> Children(const QDBusArgument& node) {
  QList<MenuItem> items;
  int id = 0;
  QVariantMap props;
  // A QDBusArgument is read like a stream: the begin, read and end calls must follow the signature
  // exactly, or later values cannot be extracted.
  node.beginStructure();
  node >> id >> props;
  node.beginArray();
  while (!node.atEnd()) {
    QDBusVariant child;
    node >> child;
    // Each child is a variant holding another structure, for which Qt has no ready type, so it
    // arrives as a QDBusArgument with a read position of its own.
    const QDBusArgument childArg = child.variant().value<QDBusArgument>();
    QVariantMap childProps;
    int childId = 0;
    childArg.beginStructure();
    childArg >> childId >> childProps;
    // Only id and properties are read; the child's own children are passed over, so entries of
    // submenus do not appear in the list.
    childArg.endStructure();
    // A menu leaves out properties that have their default value. A missing type therefore counts
    // as an ordinary item, and a missing enabled as true.
    bool separator = childProps.value(QStringLiteral("type")).toString() == QLatin1String("separator");
    items.append({childId, separator ? QStringLiteral("-") : childProps.value(QStringLiteral("label")).toString(),
                  childProps.value(QStringLiteral("enabled"), true).toBool()});
  }
  node.endArray();
  node.endStructure();
  return items;
}

// The item's menu, as a panel reads it when it opens it.
QList<MenuItem> OpenMenu(const QString& service, QString* path) {
  *path = Property(service, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
  const QString menu = QStringLiteral("com.canonical.dbusmenu");
  // Gives the application the chance to update its menu before the layout is fetched, so this call
  // has to come first.
  Call(service, *path, menu, QStringLiteral("AboutToShow"), {0});
  // Asks from the root (id 0), to unlimited depth (-1), for all properties (empty list). The reply
  // is a revision number followed by the layout, hence argument 1 below.
  QDBusMessage layout = Call(service, *path, menu, QStringLiteral("GetLayout"), {0, -1, QStringList()});
  return Children(layout.arguments().value(1).value<QDBusArgument>());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: hw_fake_watcher serve LOG | tooltip|menu|activate SERVICE | click SERVICE LABEL\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  QTextStream out(stdout);
  const QString& command = args[0];
  if (command == QLatin1String("serve")) {
    QObject root;
    // The parent deletes the adaptor together with root, which lives on this stack frame until
    // exec returns.
    new Watcher(&root, args[1]);
    // The object is registered before the name, so a client that sees the name appear also finds
    // the object behind it. Registering the name fails when another process already owns it.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &root) || !bus.registerService(kWatcherService)) {
      std::fprintf(stderr, "cannot own %s\n", qPrintable(kWatcherService));
      return 1;
    }
    return app.exec();
  }
  const QString& service = args[1];
  if (command == QLatin1String("tooltip")) {
    // ToolTip is (sa(iiay)ss): icon name, icon pixmaps, title, text.
    const QDBusArgument tip = Property(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString icon, title, text;
    tip.beginStructure();
    tip >> icon;
    tip.beginArray();
    // The pixmaps are not used, but each must be read through to move the position on to the title
    // behind the array.
    while (!tip.atEnd()) {
      int w = 0, h = 0;
      QByteArray data;
      tip.beginStructure();
      tip >> w >> h >> data;
      tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    out << title << "\n";
    return 0;
  }
  if (command == QLatin1String("menu")) {
    QString path;
    for (const MenuItem& item : OpenMenu(service, &path)) {
      if (item.label == QLatin1String("-")) {
        out << "-\n";
      } else {
        out << item.label << " enabled=" << (item.enabled ? 1 : 0) << "\n";
      }
    }
    return 0;
  }
  // A click without exactly one label does not match here and ends as an unknown command with
  // status 2.
  if (command == QLatin1String("click") && args.size() == 3) {
    QString path;
    for (const MenuItem& item : OpenMenu(service, &path)) {
      // The label must match exactly, and the first match wins. Whether the item is enabled is not
      // looked at.
      if (item.label != args[2]) continue;
      // Event has the signature isvu: the data must be wrapped to travel as a variant, and the
      // timestamp needs the u suffix to travel as unsigned.
      Call(service, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
           {item.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
      return 0;
    }
    std::fprintf(stderr, "no menu item %s\n", qPrintable(args[2]));
    return 1;
  }
  if (command == QLatin1String("activate")) {
    Call(service, kItemPath, kItemInterface, QStringLiteral("Activate"), {10, 10});
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
  return 2;
}

#include "FakeWatcher.moc"
