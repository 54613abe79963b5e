#pragma once
// Every command the user can give: its id, its text, its key, its status-bar prompt and
// tooltip, and its toolbar picture; the menus that list them; and the actions that
// carry them into the menu bar, the toolbar and the context menus. Each command has one
// QAction, shared by every place that offers it, so an enabled state set once holds
// everywhere.
#include <QList>
#include <QObject>
#include <map>
#include <span>

class QAction;
class QMenu;
class QWidget;

namespace hw {

enum CommandId : int {
  kCmdSetup = 32771,
  kCmdAddIp = 32772,
  kCmdAddIpRange = 32773,
  kCmdDelete = 32774,
  kCmdOpen = 32775,
  kCmdStopService = 32776,
  kCmdExit = 32777,
  kCmdStopSound = 32779,
  kCmdViewLog = 32780,
  kCmdHelp = 32782,
  kCmdImport = 32783,
  kCmdAppend = 32784,
  kCmdExport = 32785,
  kCmdHomePage = 32786,
  kCmdClose = 32787,
  kCmdClearEvents = 32788,
  kCmdNewTemplate = 32789,
  kCmdStartService = 32790,
  kCmdProperty = 32803,
  kCmdMoveUp = 32804,
  kCmdMoveDown = 32805,
  kCmdSuspend = 32806,
  kCmdResume = 32807,
  kCmdHistory = 32808,
  kCmdAbout = 57664,
  kCmdToolbar = 59392,
  kCmdStatusBar = 59393,
};

// The name of the QAction property that holds the command id.
inline constexpr const char* kCommandIdProperty = "commandId";

struct CommandInfo {
  int id;
  // The text of the menu that lists it ("\t" separates the key shown at the right).
  const char* text;
  const char* accelerator;  // portable QKeySequence text; "" for none
  const char* prompt;       // the status-bar prompt; "" for none
  const char* toolTip;      // "" for none
  const char* icon;         // resource path of the toolbar picture; "" for none
  int toolbarPosition;      // 1..15 from the left; 0: no button
};

// Every command, menu-bar order first.
std::span<const CommandInfo> CommandTable();
const CommandInfo* FindCommand(int id);

// A menu: the command ids of its items in order, 0 for a separator.
struct MenuLayout {
  const char* title;
  std::span<const int> items;
};

std::span<const MenuLayout> MenuBarLayout();
std::span<const int> HostListMenuItems();
std::span<const int> EventListMenuItems();
std::span<const int> ToolbarItems();  // the buttons, left to right

// The notification-area menu has texts of its own.
struct TrayMenuItem {
  int id;  // 0: separator
  const char* text;
};
std::span<const TrayMenuItem> TrayMenuLayout();

// Commands enabled only while probing is stopped (the host table may be rebuilt then),
// and the one enabled only while it runs.
bool EnabledOnlyWhilePaused(int id);
bool EnabledOnlyWhileProbing(int id);

// One QAction per command, owned by `owner`, whose shortcuts are window shortcuts of
// the owner's window, so they work whichever pane has the focus. The Toolbar and
// Status Bar toggles are made by the window (they belong to its bars) and added here.
class CommandActions : public QObject {
 public:
  explicit CommandActions(QWidget* owner);

  QAction* action(int id) const;
  void Add(int id, QAction* action);  // gives `action` the command's texts and id
  const std::map<int, QAction*>& all() const { return actions_; }

  // Fills `menu` with the actions of `items` (0: separator).
  void FillMenu(QMenu* menu, std::span<const int> items) const;

  // The enable rules: Start Service, Import, Import & Append and New Template while
  // paused; Stop Service while probing; everything else always.
  void ApplyServiceState(bool probing);

 private:
  std::map<int, QAction*> actions_;
};

// Makes `action` the command: id property, text, key, prompt, tooltip, picture.
void DescribeAction(QAction* action, const CommandInfo& info);

// The command id an action carries, 0 when none.
int CommandIdOf(const QAction* action);

}  // namespace hw
