#pragma once
// The main window: the host list above the event list in a splitter, the toolbar, the
// status bar with the prompts, the menu bar, the two context menus and the
// notification-area menu, and the handlers of every command. Closing the window hides
// it while a tray icon is really shown (the program goes on watching from the tray)
// and minimises it otherwise, so the program can always be reached; only Exit (and
// the session's end or a signal, which come to Exit) runs the close sequence, once.
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "ui/TrayIcon.h"

class QLabel;
class QMenu;
class QSplitter;
class QToolBar;

namespace hw {

class CommandActions;
class Engine;
class EventListModel;
class EventListView;
class HostListModel;
class HostListPane;
class HostListView;
class QtUserMessages;
class StatusCounts;
class UndoLastChange;
class TestMailRelay;

// What the window works on; all of it outlives the window.
struct MainWindowParts {
  Engine* engine = nullptr;
  HostListModel* hosts = nullptr;
  EventListModel* events = nullptr;
  QtUserMessages* messages = nullptr;
  TestMailRelay* relay = nullptr;
};

// The file a file command works on: chosen in a file dialog (empty: cancelled).
enum class ConfigFileChoice { kImport, kAppend, kExport };
using ConfigFileChooser = std::function<QString(ConfigFileChoice choice, QWidget* parent)>;
// The file dialog's title names the command: "Import from file", "Export to file".
QString ConfigFileDialogTitle(ConfigFileChoice choice);

// At creation the host list gets h - h/5 of the client height h and the event list
// the rest (the splitter bar is taken off afterwards).
QList<int> InitialPaneHeights(int clientHeight);

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(const MainWindowParts& parts, QWidget* parent = nullptr);
  ~MainWindow() override;

  QAction* action(int commandId) const;
  // Ctrl+Z, also at the end of the Option menu: the last delete, New Template, Import,
  // Suspend or Resume taken back.
  QAction* undoAction() const { return undoAction_; }
  CommandActions& commands() const { return *commands_; }
  QMenu* trayMenu() const { return trayMenu_; }
  QMenu* hostListMenu() const { return hostMenu_; }
  QMenu* eventListMenu() const { return eventMenu_; }
  QToolBar* toolbar() const { return toolbar_; }
  QSplitter* splitter() const { return splitter_; }
  HostListView* hostView() const { return hostView_; }
  // The find field and the host list.
  HostListPane* hostPane() const { return hostPane_; }
  EventListView* eventView() const { return eventView_; }

  // The icon whose presence decides whether closing hides or minimises; may be null.
  void SetTray(TrayIcon* tray);
  // What runs when the window really closes after Exit (the program's close sequence).
  void SetCloseSequence(std::function<void()> closeSequence) { closeSequence_ = std::move(closeSequence); }
  // Replaces the file dialogs (tests).
  void SetFileChooser(ConfigFileChooser chooser) { chooseFile_ = std::move(chooser); }

  // The enable rules after the service state may have changed. Without an ICMP socket
  // Start Service stays disabled: nothing can be probed.
  void RefreshServiceState();
  // The status bar's ICMP pane: the socket in use, or that nothing is probed and why.
  QLabel* icmpStatus() const { return icmp_; }
  // The hosts' counts in the status bar and the tray icon.
  StatusCounts& counts() const { return *counts_; }
  // Open: the window in its size and place, in front.
  void ShowAndRaise();
  // Exit: closes any open modal dialog first, then the window with the close sequence.
  void RequestExit();
  bool exitRequested() const { return exitRequested_; }
  bool closed() const { return closed_; }

  // The file of the remembered layout (WindowLayout.h); New Template forgets it, and
  // then the layout is not saved again before the next start.
  void SetLayoutFile(const QString& path) { layoutFile_ = path; }
  const QString& layoutFile() const { return layoutFile_; }
  bool layoutForgotten() const { return layoutForgotten_; }
  // The splitter has sizes restored: the first show keeps them.
  void KeepPaneSizes() { splitDone_ = true; }

  // Runs a modal dialog of the window's, so that Exit can wait for it to be gone.
  int RunModal(QDialog& dialog);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class ModalScope;

  void BuildMenus();
  void BuildToolbar();
  void BuildStatusBar();
  void ShowIcmpState();
  void BuildTrayMenu();
  void AddListActions();
  void AddUndo(QMenu* option);
  void AddMenuIcons();
  void SuspendOrResume(bool suspend);
  void DropUndo();
  void RefreshUndo();
  void Undo();
  void ConnectCommands();
  void PrepareTrayMenu();
  void HideOrMinimize();
  void CloseModalWidgets();
  void PostClose(int delayMs);
  void ShowOpenFailure(const QString& what, int exitCode, const QString& reason);
  void ShowConfigFailure(int result, const QString& fileName, const std::string& detail);

  // The command handlers.
  void Setup();
  void AddIp();
  void AddIpRange();
  void EditSelectedHost();
  void StartService();
  void StopService();
  void ViewLogFile();
  void Help();
  void HomePage();
  void About();
  void NewTemplate();
  void Import(bool append);
  void Export();

  MainWindowParts parts_;
  CommandActions* commands_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QSplitter* splitter_ = nullptr;
  HostListPane* hostPane_ = nullptr;
  HostListView* hostView_ = nullptr;
  EventListView* eventView_ = nullptr;
  QMenu* hostMenu_ = nullptr;
  QMenu* eventMenu_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QLabel* ready_ = nullptr;
  QLabel* icmpIcon_ = nullptr;
  QLabel* icmp_ = nullptr;
  StatusCounts* counts_ = nullptr;
  std::unique_ptr<UndoLastChange> undo_;
  QAction* undoAction_ = nullptr;
  QPointer<TrayIcon> tray_;
  std::function<void()> closeSequence_;
  ConfigFileChooser chooseFile_;
  bool exitRequested_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool splitDone_ = false;
  QString layoutFile_;
  bool layoutForgotten_ = false;
  int modalDepth_ = 0;
};

}  // namespace hw
