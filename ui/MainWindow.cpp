#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "config/ConfigResult.h"
#include "config/FileCommands.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Settings.h"
#include "engine/Engine.h"
#include "engine/Version.h"
#include "notify/EventLog.h"
#include "ui/Commands.h"
#include "ui/DesktopOpen.h"
#include "ui/HelpFile.h"
#include "ui/QtUserMessages.h"
#include "ui/StatusCounts.h"
#include "ui/TextConvert.h"
#include "ui/TrayIcon.h"
#include "ui/UndoLastChange.h"
#include "ui/WindowLayout.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/HostDialog.h"
#include "ui/dialogs/RangeDialog.h"
#include "ui/dialogs/SetupDialog.h"
#include "ui/history/HistoryWindow.h"
#include "ui/lists/EventListModel.h"
#include "ui/lists/EventListView.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListPane.h"
#include "ui/lists/HostListView.h"
#include "ui/lists/ListCopy.h"
#include "ui/widgets/AccessibleNames.h"
#include "ui/widgets/TextEditor.h"

namespace hw {

Q_LOGGING_CATEGORY(lcWindow, "hostwarden.window")

namespace {

constexpr int kFailureShownMs = 10000;

QString ChooseWithDialog(ConfigFileChoice choice, QWidget* parent) {
  // "*" and not "*.*": a Linux file name need not have a dot. No default suffix: the
  // name is used exactly as chosen. The save dialog asks before it replaces a file.
  // The static dialogs are the platform's own (the desktop portal's or the platform
  // theme's where there is one, Qt's otherwise); they start in the home folder.
  const QString filter = QStringLiteral("All Files (*)");
  const QString title = ConfigFileDialogTitle(choice);
  if (choice == ConfigFileChoice::kExport) return QFileDialog::getSaveFileName(parent, title, QDir::homePath(), filter);
  return QFileDialog::getOpenFileName(parent, title, QDir::homePath(), filter);
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

// Counts the window's own modal loops, so that Exit closes the window only once the
// code after exec() has run.
class MainWindow::ModalScope {
 public:
  explicit ModalScope(MainWindow* window) : window_(window) { ++window_->modalDepth_; }
  ~ModalScope() {
    if (--window_->modalDepth_ == 0 && window_->exitRequested_) window_->PostClose(0);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  MainWindow* window_;
};

QString ConfigFileDialogTitle(ConfigFileChoice choice) {
  switch (choice) {
    case ConfigFileChoice::kImport:
      return QStringLiteral("Import from file");
    case ConfigFileChoice::kAppend:
      return QStringLiteral("Import & Append from file");
    case ConfigFileChoice::kExport:
      return QStringLiteral("Export to file");
  }
  return QString();
}

QList<int> InitialPaneHeights(int clientHeight) { return {clientHeight - clientHeight / 5, clientHeight / 5}; }

MainWindow::MainWindow(const MainWindowParts& parts, QWidget* parent)
    : QMainWindow(parent), parts_(parts), chooseFile_(ChooseWithDialog) {
  setWindowTitle(QStringLiteral("Hostwarden"));
  setObjectName(QStringLiteral("hostwarden"));
  commands_ = new CommandActions(this);
  undo_ = std::make_unique<UndoLastChange>();

  splitter_ = new QSplitter(Qt::Vertical, this);
  hostPane_ = new HostListPane(parts_.hosts, splitter_);
  hostView_ = hostPane_->view();
  eventView_ = new EventListView(parts_.events, splitter_);
  splitter_->addWidget(hostPane_);
  splitter_->addWidget(eventView_);
  // The panes keep their shares as the window grows until the user moves the bar.
  splitter_->setStretchFactor(0, 4);
  splitter_->setStretchFactor(1, 1);
  setCentralWidget(splitter_);

  BuildToolbar();
  BuildStatusBar();
  BuildMenus();
  BuildTrayMenu();
  ConnectCommands();
  RefreshServiceState();

  // Find: a key of the window's own, beside the commands.
  auto* find = new QAction(tr("Find"), this);
  find->setShortcut(QKeySequence::Find);
  find->setShortcutContext(Qt::WindowShortcut);
  addAction(find);
  connect(find, &QAction::triggered, hostPane_, &HostListPane::FocusFind);
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::action(int commandId) const { return commands_->action(commandId); }

void MainWindow::BuildToolbar() {
  toolbar_ = new QToolBar(QStringLiteral("Toolbar"), this);
  toolbar_->setObjectName(QStringLiteral("toolbar"));
  toolbar_->setIconSize(QSize(32, 32));
  toolbar_->setMovable(true);
  toolbar_->setAllowedAreas(Qt::AllToolBarAreas);
  for (int id : ToolbarItems()) {
    // A button is read by its command's name alone, without the menu's key and "&".
    action(id)->setIconText(NameFromText(action(id)->text()));
    toolbar_->addAction(action(id));
  }
  addToolBar(Qt::TopToolBarArea, toolbar_);
  commands_->Add(kCmdToolbar, toolbar_->toggleViewAction());
}

void MainWindow::BuildStatusBar() {
  // The message pane: "Ready", hidden while a prompt is shown. The keyboard-lock
  // panes are left out: nothing portable on Linux tells their state.
  ready_ = new QLabel(QStringLiteral("Ready"), statusBar());
  statusBar()->addWidget(ready_, 1);
  auto* toggle = new QAction(this);
  toggle->setCheckable(true);
  toggle->setChecked(true);
  connect(toggle, &QAction::toggled, statusBar(), &QWidget::setVisible);
  commands_->Add(kCmdStatusBar, toggle);
  // A permanent pane, so that no prompt hides it.
  icmpIcon_ = new QLabel(statusBar());
  icmp_ = new QLabel(statusBar());
  icmp_->setObjectName(QStringLiteral("icmpStatus"));
  statusBar()->addPermanentWidget(icmpIcon_);
  statusBar()->addPermanentWidget(icmp_);
  counts_ = new StatusCounts(
      new QLabel(statusBar()), [this] { return parts_.engine->Probing(); }, this);
  statusBar()->addPermanentWidget(counts_->pane());
  ShowIcmpState();
}

void MainWindow::ShowIcmpState() {
  IcmpTransport transport = parts_.engine->Transport();
  if (transport != IcmpTransport::kNone) {
    icmpIcon_->hide();
    // IPv6 hosts have their own socket; without one they are not probed, and the pane
    // says so beside the IPv4 socket.
    const IcmpTransport transport6 = parts_.engine->Transport6();
    QString text = QStringLiteral("ICMP: ") + QString::fromLatin1(IcmpTransportName(transport));
    QString tip = QStringLiteral("IPv4 hosts: ICMP over the ") + QString::fromLatin1(IcmpTransportName(transport));
    if (transport6 != IcmpTransport::kNone) {
      tip += QStringLiteral("\nIPv6 hosts: ICMPv6 over the ") + QString::fromLatin1(IcmpTransportName(transport6));
    } else {
      text += QStringLiteral(" (no ICMPv6)");
      tip +=
          QStringLiteral("\nIPv6 hosts are not probed: no ICMPv6 socket. ") + FromStored(parts_.engine->SocketError6());
    }
    icmp_->setText(text);
    icmp_->setToolTip(tip);
    return;
  }
  // Every host would turn down for nothing: the pane stays until the program ends.
  const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  icmpIcon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
  icmpIcon_->show();
  icmp_->setText(
      QStringLiteral("No ICMP socket: nothing is probed. To allow one: sysctl "
                     "net.ipv4.ping_group_range, or setcap cap_net_raw+ep"));
  icmp_->setToolTip(FromStored(parts_.engine->SocketError()));
}

void MainWindow::BuildMenus() {
  QMenu* option = nullptr;
  for (const MenuLayout& layout : MenuBarLayout()) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(layout.title));
    commands_->FillMenu(menu, layout.items);
    if (std::string_view(layout.title) == "&Option") option = menu;
    // Whatever changed the service state meanwhile, the menu opens with the rules met.
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::RefreshServiceState);
  }
  hostMenu_ = new QMenu(this);
  commands_->FillMenu(hostMenu_, HostListMenuItems());
  hostView_->SetContextMenu(hostMenu_);
  eventMenu_ = new QMenu(this);
  commands_->FillMenu(eventMenu_, EventListMenuItems());
  eventView_->SetContextMenu(eventMenu_);
  AddListActions();
  AddUndo(option);
  AddMenuIcons();
}

// The menu items without a toolbar picture get the desktop theme's icon of their kind,
// or a built-in one, so that every item of a menu has one (the View menu's check marks
// have none, nor has the tray menu).
static QIcon MenuIcon(const char* themeName, const char* builtIn) {
  return QIcon::fromTheme(QString::fromLatin1(themeName), QIcon(QString::fromLatin1(builtIn)));
}

void MainWindow::AddMenuIcons() {
  const struct {
    int id;
    const char* themeName;
    const char* builtIn;
  } icons[] = {
      {kCmdNewTemplate, "document-new", ":/icons/menu-new-template.svg"},
      {kCmdAppend, "document-import", ":/icons/tb-import.svg"},
      {kCmdClose, "window-close", ":/icons/menu-close.svg"},
      {kCmdExit, "application-exit", ":/icons/menu-exit.svg"},
      {kCmdProperty, "document-properties", ":/icons/menu-property.svg"},
      {kCmdSuspend, "media-playback-pause", ":/icons/menu-suspend.svg"},
      {kCmdResume, "media-playback-start", ":/icons/menu-resume.svg"},
      {kCmdClearEvents, "edit-clear", ":/icons/menu-clear-events.svg"},
  };
  for (const auto& i : icons) action(i.id)->setIcon(MenuIcon(i.themeName, i.builtIn));
  for (QMenu* menu : {hostMenu_, eventMenu_}) {
    for (QAction* a : menu->actions()) {
      if (a->text().startsWith(QStringLiteral("Select &All")))
        a->setIcon(MenuIcon("edit-select-all", ":/icons/menu-select-all.svg"));
      if (a->text().startsWith(QStringLiteral("Cop&y"))) a->setIcon(MenuIcon("edit-copy", ":/icons/menu-copy.svg"));
    }
  }
}

void MainWindow::SuspendOrResume(bool suspend) {
  if (hostView_->SelectedRanges().empty()) return;
  undo_->BeforeSuspend();
  if (suspend)
    hostView_->SuspendSelected();
  else
    hostView_->ResumeSelected();
  RefreshUndo();
}

void MainWindow::DropUndo() {
  undo_->Drop();
  RefreshUndo();
}

void MainWindow::RefreshUndo() {
  if (undoAction_ == nullptr) return;
  const bool configuration = undo_->kind() == UndoLastChange::kConfiguration;
  // New Template and Import are undone as they are done: only while probing is stopped.
  undoAction_->setEnabled(undo_->kind() != UndoLastChange::kNothing && !(configuration && parts_.engine->Probing()));
  const QString prompt =
      undo_->kind() == UndoLastChange::kNothing ? tr("Nothing to undo") : tr("Undo the last %1").arg(undo_->what());
  undoAction_->setStatusTip(prompt);
  undoAction_->setToolTip(prompt);
}

void MainWindow::Undo() {
  if (!undoAction_->isEnabled()) return;
  QString why;
  if (!undo_->Undo(*parts_.hosts, parts_.engine->store(), &why)) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), why, QMessageBox::Ok, this);
    ModalScope scope(this);
    box.exec();
  }
  RefreshUndo();
}

void MainWindow::AddUndo(QMenu* option) {
  undoAction_ = new QAction(MenuIcon("edit-undo", ":/icons/menu-undo.svg"), tr("U&ndo\tCtrl+Z"), this);
  undoAction_->setObjectName(QStringLiteral("undo"));
  undoAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
  connect(undoAction_, &QAction::triggered, this, &MainWindow::Undo);
  addAction(undoAction_);
  if (option != nullptr) {
    option->addSeparator();
    option->addAction(undoAction_);
  }
  RefreshUndo();
}

void MainWindow::AddListActions() {
  // Select all and copy, on keys the commands leave free: the window's keys act on the
  // list that has the focus (the host list otherwise), each context menu on its list.
  auto listAction = [this](const QString& text, const QString& keys, QMenu* menu, auto act) {
    auto* a = new QAction(text + QLatin1Char('\t') + keys, menu);
    connect(a, &QAction::triggered, this, act);
    menu->addAction(a);
    return a;
  };
  for (QMenu* menu : {hostMenu_, eventMenu_}) {
    QTableView* list = menu == hostMenu_ ? static_cast<QTableView*>(hostView_) : eventView_;
    menu->addSeparator();
    listAction(tr("Select &All"), QStringLiteral("Ctrl+Shift+A"), menu, [list] { list->selectAll(); });
    listAction(tr("Cop&y"), QStringLiteral("Ctrl+Shift+C"), menu, [list] { CopySelectedRows(*list); });
  }
  auto focusedList = [this]() -> QTableView* {
    if (eventView_->hasFocus()) return eventView_;
    return hostView_;
  };
  auto* selectAll = new QAction(tr("Select All"), this);
  selectAll->setObjectName(QStringLiteral("selectAllRows"));
  selectAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+A")));
  connect(selectAll, &QAction::triggered, this, [focusedList] { focusedList()->selectAll(); });
  auto* copy = new QAction(tr("Copy"), this);
  copy->setObjectName(QStringLiteral("copyRows"));
  copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
  connect(copy, &QAction::triggered, this, [focusedList] { CopySelectedRows(*focusedList()); });
  addActions({selectAll, copy});
}

void MainWindow::BuildTrayMenu() {
  // The tray menu has texts of its own (and no keys), so its items are actions of
  // their own that follow the window's: enabled with them, and giving the same command.
  trayMenu_ = new QMenu(this);
  for (const TrayMenuItem& item : TrayMenuLayout()) {
    if (item.id == 0) {
      trayMenu_->addSeparator();
      continue;
    }
    QAction* command = action(item.id);
    auto* entry = new QAction(QString::fromUtf8(item.text), trayMenu_);
    entry->setProperty(kCommandIdProperty, item.id);
    entry->setEnabled(command->isEnabled());
    connect(command, &QAction::changed, entry, [entry, command] { entry->setEnabled(command->isEnabled()); });
    connect(entry, &QAction::triggered, command, [command] {
      if (command->isEnabled()) command->trigger();
    });
    trayMenu_->addAction(entry);
  }
  connect(trayMenu_, &QMenu::aboutToShow, this, &MainWindow::PrepareTrayMenu);
  PrepareTrayMenu();
}

void MainWindow::PrepareTrayMenu() {
  RefreshServiceState();
  // The enabled one of Start Service and Stop Service is the default (bold) item.
  bool probing = parts_.engine->Probing();
  for (QAction* entry : trayMenu_->actions()) {
    if (CommandIdOf(entry) == (probing ? kCmdStopService : kCmdStartService)) trayMenu_->setDefaultAction(entry);
  }
}

void MainWindow::ConnectCommands() {
  // Every other change ends what Undo can take back; connected first, so that the
  // undo is gone before the change begins.
  for (int id : {kCmdSetup, kCmdAddIp, kCmdAddIpRange, kCmdProperty, kCmdMoveUp, kCmdMoveDown}) {
    connect(action(id), &QAction::triggered, this, [this] { DropUndo(); });
  }
  auto on = [this](int id, auto handler) { connect(action(id), &QAction::triggered, this, handler); };
  on(kCmdSetup, [this] { Setup(); });
  on(kCmdAddIp, [this] { AddIp(); });
  on(kCmdAddIpRange, [this] { AddIpRange(); });
  on(kCmdDelete, [this] {
    if (hostView_->SelectedRanges().empty()) return;
    undo_->BeforeDelete();
    hostView_->DeleteSelected();
    RefreshUndo();
  });
  on(kCmdOpen, [this] { ShowAndRaise(); });
  on(kCmdStopService, [this] { StopService(); });
  on(kCmdExit, [this] { RequestExit(); });
  on(kCmdStopSound, [this] { parts_.engine->StopSound(); });
  on(kCmdViewLog, [this] { ViewLogFile(); });
  on(kCmdHelp, [this] { Help(); });
  on(kCmdImport, [this] { Import(false); });
  on(kCmdAppend, [this] { Import(true); });
  on(kCmdExport, [this] { Export(); });
  on(kCmdHomePage, [this] { HomePage(); });
  on(kCmdClose, [this] { HideOrMinimize(); });
  on(kCmdClearEvents, [this] { parts_.events->ClearEvents(); });
  on(kCmdNewTemplate, [this] { NewTemplate(); });
  on(kCmdStartService, [this] { StartService(); });
  on(kCmdProperty, [this] { EditSelectedHost(); });
  on(kCmdMoveUp, [this] { hostView_->MoveSelectedUp(); });
  on(kCmdMoveDown, [this] { hostView_->MoveSelectedDown(); });
  on(kCmdSuspend, [this] { SuspendOrResume(true); });
  on(kCmdResume, [this] { SuspendOrResume(false); });
  on(kCmdAbout, [this] { About(); });
  on(kCmdHistory, [this] { OpenHistoryWindows(this, parts_.engine->HistoryFolder(), hostView_->SelectedRanges()); });
  connect(hostView_, &HostListView::editRequested, this, [this](int) { EditSelectedHost(); });
}

void MainWindow::SetTray(TrayIcon* tray) {
  tray_ = tray;
  counts_->SetTray(tray);
}

void MainWindow::RefreshServiceState() {
  commands_->ApplyServiceState(parts_.engine->Probing());
  RefreshUndo();
  if (parts_.engine->Transport() == IcmpTransport::kNone) action(kCmdStartService)->setEnabled(false);
  if (icmp_ != nullptr) ShowIcmpState();
}

void MainWindow::ShowAndRaise() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::HideOrMinimize() {
  // Hidden without an icon in a tray, the program could only be ended by a signal.
  bool tray = tray_ && tray_->IsShown();
  qCDebug(lcWindow) << (tray ? "close: hidden, the tray icon is shown" : "close: minimised, no tray icon");
  if (tray) {
    hide();
  } else {
    showMinimized();
  }
}

int MainWindow::RunModal(QDialog& dialog) {
  ModalScope scope(this);
  return dialog.exec();
}

void MainWindow::RequestExit() {
  exitRequested_ = true;
  CloseModalWidgets();
  if (modalDepth_ == 0) PostClose(0);
}

void MainWindow::CloseModalWidgets() {
  // The tray menu of a StatusNotifierItem host works over D-Bus, past any modal
  // dialog: the dialog goes first, then its exec() returns, then the window closes.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible() || !w->isModal()) continue;
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
      dialog->reject();
    } else {
      w->close();
    }
  }
}

void MainWindow::PostClose(int delayMs) {
  QTimer::singleShot(delayMs, this, [this] {
    if (!closed_) close();
  });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!exitRequested_) {
    HideOrMinimize();
    return;
  }
  if (closing_) return;  // a second close while the close sequence runs does nothing
  if (modalDepth_ > 0 || QApplication::activeModalWidget() != nullptr) {
    // A modal loop of someone else's is still on the way out: try again shortly.
    CloseModalWidgets();
    if (modalDepth_ == 0) PostClose(50);
    return;
  }
  closing_ = true;
  if (closeSequence_) closeSequence_();
  closed_ = true;
  event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (splitDone_) return;
  splitDone_ = true;
  // Once the window has its size: the host list four fifths, the event list the rest.
  QTimer::singleShot(0, this, [this] { splitter_->setSizes(InitialPaneHeights(splitter_->height())); });
}

void MainWindow::StartService() {
  parts_.engine->StartService();
  RefreshServiceState();
}

void MainWindow::StopService() {
  parts_.engine->StopService();
  RefreshServiceState();
}

void MainWindow::Setup() {
  // OK has applied every page and set hostsChanged.
  SetupDialog dialog(*parts_.engine, *parts_.messages, *parts_.relay, this);
  RunModal(dialog);
}

void MainWindow::AddIp() {
  uint32_t rowsBefore = RowCount;
  HostDialog dialog(nullptr, this);
  if (RunModal(dialog) == QDialog::Accepted && RowCount > rowsBefore) {
    parts_.hosts->AppendHostRows(rowsBefore, RowCount - rowsBefore);
    hostPane_->ShowNewRows(rowsBefore, RowCount - rowsBefore);
  }
}

void MainWindow::AddIpRange() {
  RangeDialog dialog(this);
  if (RunModal(dialog) == QDialog::Accepted && dialog.created() > 0) {
    parts_.hosts->AppendHostRows(dialog.firstRow(), static_cast<uint32_t>(dialog.created()));
    hostPane_->ShowNewRows(dialog.firstRow(), static_cast<uint32_t>(dialog.created()));
  }
}

void MainWindow::EditSelectedHost() {
  int row = hostView_->FirstSelectedRow();
  HostRecord* host = row >= 0 ? HostAtRow(static_cast<uint32_t>(row)) : nullptr;
  if (host == nullptr) return;
  HostDialog dialog(host, this);
  if (RunModal(dialog) == QDialog::Accepted) parts_.hosts->HostEdited(static_cast<uint32_t>(row));
}

void MainWindow::ShowOpenFailure(const QString& what, int exitCode, const QString& reason) {
  // Opening is not waited for and its outcome changes nothing; the status bar says
  // why nothing appeared.
  if (exitCode != 0) statusBar()->showMessage(what + QStringLiteral(": ") + reason, kFailureShownMs);
}

void MainWindow::ViewLogFile() {
  QString name = currentSettings ? FromStored(currentSettings->logFileName) : QString();
  if (name.isEmpty()) return;
  eventLog.Flush();  // everything written so far is in the file the viewer reads
  auto report = [this, name](int code, const QString& reason) {
    ShowOpenFailure(QStringLiteral("Cannot show ") + name, code, reason);
  };
  if (name.right(4).toUpper() == QLatin1String(".LOG")) {
    OpenWithDesktop(name, this, report);
  } else {
    OpenInTextEditor(name, this, report);
  }
}

void MainWindow::Help() {
  const QString manual = HelpFilePath();
  OpenWithDesktop(manual, this, [this, manual](int code, const QString& reason) {
    if (code == 0) return;
    // The user asked for help and got nothing: a box that says what to install, not a
    // status-bar line cut off at the window's edge.
    QString text = code == 3 ? QStringLiteral(
                                   "Cannot open the help document: no web browser was found. Install one (for "
                                   "example Debian's firefox-esr or chromium package), or choose a default one in "
                                   "the desktop's settings.")
                             : QStringLiteral("Cannot open the help document: ") + reason;
    text += QStringLiteral("\n\nThe manual is the file %1.").arg(manual);
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
}

void MainWindow::HomePage() {
  OpenWithDesktop(QString::fromLatin1(AboutDialog::kMakerSite), this, [this](int code, const QString& reason) {
    ShowOpenFailure(QStringLiteral("Cannot open the home page"), code, reason);
  });
}

void MainWindow::About() {
  AboutDialog dialog(this);
  RunModal(dialog);
}

void MainWindow::ShowConfigFailure(int result, const QString& fileName, const std::string& detail) {
  QString text = QString::fromStdString(ConfigResultText(result, fileName.toStdString(), detail));
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok, this);
  ModalScope scope(this);
  box.exec();
}

void MainWindow::NewTemplate() {
  if (parts_.engine->Probing()) return;  // the host table is rebuilt only while paused
  undo_->BeforeConfiguration(QStringLiteral("New Template"));
  RefreshUndo();
  ForgetWindowLayout(layoutFile_);
  layoutForgotten_ = true;
  int result = hw::NewTemplate(parts_.engine->store(), parts_.hosts);
  if (result != kConfigOk) ShowConfigFailure(result, QString(), parts_.engine->store().error());
}

void MainWindow::Import(bool append) {
  if (parts_.engine->Probing()) return;
  QString path;
  {
    ModalScope scope(this);
    path = chooseFile_(append ? ConfigFileChoice::kAppend : ConfigFileChoice::kImport, this);
  }
  if (path.isEmpty() || exitRequested_) return;
  if (parts_.engine->Probing()) {
    // Started from the tray while the dialog was open: the host table is not rebuilt
    // under the running probes.
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramTitle),
                    QStringLiteral("The service was started meanwhile, so nothing was imported. "
                                   "Stop the service and import again."),
                    QMessageBox::Ok, this);
    ModalScope scope(this);
    box.exec();
    return;
  }
  std::string detail;
  std::vector<std::string> warnings;
  ImageStore& store = parts_.engine->store();
  undo_->BeforeConfiguration(append ? QStringLiteral("Import & Append") : QStringLiteral("Import"));
  RefreshUndo();
  int result = append ? AppendConfigFile(LocalPath(path), store, parts_.hosts, &detail, &warnings)
                      : ImportConfigFile(LocalPath(path), store, parts_.hosts, &detail, &warnings);
  if (result != kConfigOk) ShowConfigFailure(result, path, detail);
  // A file that was taken but had values changed to fit the rules, or parts that could
  // not be read: the user reads what, once, in one box.
  if (!warnings.empty() && (result == kConfigOk || result == kConfigTooLarge || result == kConfigNotSaved)) {
    QString text = QStringLiteral("%1 was read, with these changes:\n").arg(path);
    for (const std::string& w : warnings) text += QStringLiteral("\n\u2022 ") + FromStored(w);
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok, this);
    ModalScope scope(this);
    box.exec();
  }
}

void MainWindow::Export() {
  QString path;
  {
    ModalScope scope(this);
    path = chooseFile_(ConfigFileChoice::kExport, this);
  }
  if (path.isEmpty() || exitRequested_) return;
  std::string detail;
  ImageStore& store = parts_.engine->store();
  int result = ExportConfigFile(LocalPath(path), store, &detail);
  if (result != kConfigOk) ShowConfigFailure(result, path, detail);
}

}  // namespace hw
