/*
 * Describes the commands once, in a table keyed by id, and lets the menus, the toolbar and the
 * actions refer to them by that id. CommandActions turns the rows into QAction objects on the
 * owner window and keeps them in a map, from which FillMenu builds menus and ApplyServiceState
 * switches entries on and off. The toggles for the toolbar and status bar are not created with the
 * rest: they come in through Add, which has to happen before a menu listing them is filled.
 */
#include "ui/Commands.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>
#include <array>

namespace hw {
namespace {

// Prompt and tooltip are the two halves of the command's description; commands without
// one show neither.
constexpr std::array<CommandInfo, 27> kCommands{{
    {kCmdNewTemplate, "&New Template\tCtrl+N", "Ctrl+N", "", "", "", 0},
    {kCmdAppend, "I&mport && Append From file...\tCtrl+M", "Ctrl+M", "", "", "", 0},
    {kCmdImport, "&Import From file...\tCtrl+I", "Ctrl+I", "Import the setup information from file...", "Import",
     ":/icons/tb-import.svg", 1},
    {kCmdExport, "&Export to file...\tCtrl+E", "Ctrl+E", "Export the setup information to file...", "Export",
     ":/icons/tb-export.svg", 2},
    {kCmdClose, "Close", "", "", "", "", 0},
    {kCmdExit, "E&xit\tCtrl+X", "Ctrl+X", "", "", "", 0},
    {kCmdToolbar, "&Toolbar", "", "Show or hide the toolbar", "Toggle ToolBar", "", 0},
    {kCmdStatusBar, "&Status Bar", "", "Show or hide the status bar", "Toggle StatusBar", "", 0},
    {kCmdSetup, "&Setting...\tCtrl+S", "Ctrl+S", "Setup", "Setup", ":/icons/tb-setup.svg", 8},
    {kCmdAddIp, "&Add IP\tCtrl+A", "Ctrl+A", "Add a IP address to query", "Add IP", ":/icons/tb-add-ip.svg", 3},
    {kCmdAddIpRange, "Add IP &Range\tCtrl+R", "Ctrl+R", "Add some IP addresses within a range to query", "Add IP Range",
     ":/icons/tb-add-range.svg", 4},
    {kCmdDelete, "&Delete\tDel", "Del", "Delete the selected items", "Delete the selected items",
     ":/icons/tb-delete.svg", 5},
    {kCmdMoveDown, "Move Do&wn\tCtrl+W", "Ctrl+W", "Move  the selected item down", "Move Down",
     ":/icons/tb-move-down.svg", 6},
    {kCmdMoveUp, "Move &Up\tCtrl+U", "Ctrl+U", "Move  the selected item up", "Move Up", ":/icons/tb-move-up.svg", 7},
    {kCmdProperty, "Propert&y\tCtrl+Y", "Ctrl+Y", "", "", "", 0},
    {kCmdHistory, "Round-trip &History...\tCtrl+H", "Ctrl+H", "Show the round-trip history of the selected hosts",
     "Round-trip History", ":/icons/tb-history.svg", 15},
    {kCmdStartService, "S&tart Service\tCtrl+T", "Ctrl+T", "Start Service", "Start Service",
     ":/icons/tb-start-service.svg", 9},
    {kCmdStopService, "Sto&p Service\tCtrl+P", "Ctrl+P", "Stop Service", "Stop Service", ":/icons/tb-stop-service.svg",
     10},
    {kCmdStopSound, "St&op Sound\tCtrl+O", "Ctrl+O", "Stop Sound", "Stop Sound", ":/icons/tb-stop-sound.svg", 11},
    {kCmdViewLog, "View &Log File\tCtrl+L", "Ctrl+L", "View log file", "View log file", ":/icons/tb-view-log.svg", 12},
    {kCmdClearEvents, "&Clear Event List \tCtrl+C", "Ctrl+C", "", "", "", 0},
    {kCmdHelp, "&Help\tF1", "F1", "Open help document", "Help", ":/icons/tb-help.svg", 13},
    {kCmdAbout, "&About Hostwarden...", "", "Display program information, version number and copyright", "About",
     ":/icons/tb-about.svg", 14},
    // Only in the host list's context menu and the notification-area menu.
    {kCmdSuspend, "S&uspend the selected items", "", "", "", "", 0},
    {kCmdResume, "R&esume the selected items", "", "", "", "", 0},
    {kCmdOpen, "Open(&O)", "", "", "", "", 0},
    {kCmdHomePage, "Brindle  Home Page(&T)", "", "", "", "", 0},
}};

// In the item lists 0 marks a separator, which FillMenu turns into one; the other entries are ids
// from kCommands.
constexpr int kFileItems[] = {kCmdNewTemplate, kCmdAppend, kCmdImport, kCmdExport, 0, kCmdClose, kCmdExit};
constexpr int kViewItems[] = {kCmdToolbar, kCmdStatusBar};
constexpr int kServiceItems[] = {kCmdStartService, kCmdStopService, 0, kCmdStopSound, kCmdViewLog, kCmdClearEvents};
constexpr int kHelpItems[] = {kCmdHelp, kCmdAbout};

constexpr int kOptionItems[] = {kCmdSetup,    0,          kCmdAddIp, kCmdAddIpRange, kCmdDelete, 0,
                                kCmdMoveDown, kCmdMoveUp, 0,         kCmdProperty,   kCmdHistory};

const std::array<MenuLayout, 5> kMenuBar{{
    {"&File", kFileItems},
    {"&View", kViewItems},
    {"&Option", kOptionItems},
    {"&Service", kServiceItems},
    {"&Help", kHelpItems},
}};

// Suspend and resume appear in this list and in no menu of the menu bar.
constexpr int kHostListItems[] = {kCmdAddIp, kCmdAddIpRange, kCmdDelete, kCmdProperty, kCmdHistory,
                                  0,         kCmdSetup,      0,          kCmdSuspend,  kCmdResume};
constexpr int kEventListItems[] = {kCmdClearEvents};
// The order follows the last number in the kCommands rows, from 1 for import to 15 for history,
// and rows that are not on the toolbar have 0 there. Keep the two in step when a button is added
// or moved.
constexpr int kToolbar[] = {kCmdImport,    kCmdExport,  kCmdAddIp, kCmdAddIpRange,   kCmdDelete,
                            kCmdMoveDown,  kCmdMoveUp,  kCmdSetup, kCmdStartService, kCmdStopService,
                            kCmdStopSound, kCmdViewLog, kCmdHelp,  kCmdAbout,        kCmdHistory};

// These entries carry their own texts, such as "E&xit" without the key hint, so rewording a row in
// kCommands does not change them.
constexpr TrayMenuItem kTrayMenu[] = {
    {kCmdOpen, "Open(&O)"},
    {kCmdHomePage, "Brindle  Home Page(&T)"},
    {kCmdAbout, "About  Hostwarden(&A)..."},
    {0, ""},
    {kCmdStartService, "S&tart Service"},
    {kCmdStopService, "Sto&p Service"},
    {0, ""},
    {kCmdExit, "E&xit"},
};

}  // namespace

// The spans handed out here and below view arrays with static storage, so they stay valid for the
// whole run and need no copy.
std::span<const CommandInfo> CommandTable() { return kCommands; }

// Returns null for an id without a row, so callers must check. A found pointer leads into the
// constant table and is not to be freed.
const CommandInfo* FindCommand(int id) {
  for (const CommandInfo& c : kCommands) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

std::span<const MenuLayout> MenuBarLayout() { return kMenuBar; }
std::span<const int> HostListMenuItems() { return kHostListItems; }
std::span<const int> EventListMenuItems() { return kEventListItems; }
std::span<const int> ToolbarItems() { return kToolbar; }
std::span<const TrayMenuItem> TrayMenuLayout() { return kTrayMenu; }

// An id in neither this group nor the next, such as export or stop sound, is left alone by
// ApplyServiceState and keeps whatever state it has.
bool EnabledOnlyWhilePaused(int id) {
  return id == kCmdStartService || id == kCmdImport || id == kCmdAppend || id == kCmdNewTemplate;
}

bool EnabledOnlyWhileProbing(int id) { return id == kCmdStopService; }

void DescribeAction(QAction* action, const CommandInfo& info) {
  // The id travels with the action as a property, so that CommandIdOf can recover it from the
  // action alone.
  action->setProperty(kCommandIdProperty, info.id);
  // In a menu, Qt shows what follows the tab as the key hint. That is display only: the working
  // shortcut is set from accelerator below, so a changed key must be changed in both strings of
  // the row.
  action->setText(QString::fromUtf8(info.text));
  if (*info.accelerator != '\0') {
    // PortableText reads names such as "Ctrl+N" the same way in every user language.
    action->setShortcut(QKeySequence(QString::fromLatin1(info.accelerator), QKeySequence::PortableText));
    // The keys are the window's, whichever pane has the focus; Ctrl+C and Ctrl+X are
    // commands here, not the clipboard's.
    action->setShortcutContext(Qt::WindowShortcut);
  }
  action->setStatusTip(QString::fromUtf8(info.prompt));
  if (*info.toolTip != '\0') action->setToolTip(QString::fromUtf8(info.toolTip));
  // QIcon renders the active and disabled forms from the one picture.
  if (*info.icon != '\0') action->setIcon(QIcon(QString::fromLatin1(info.icon)));
}

// Gives 0 for a null action and for one that never went through DescribeAction: the missing
// property is an invalid QVariant, whose toInt leaves ok false.
int CommandIdOf(const QAction* action) {
  bool ok = false;
  int id = action != nullptr ? action->property(kCommandIdProperty).toInt(&ok) : 0;
  return ok ? id : 0;
}

// The owner window is the Qt parent of this object and of each action made here, so it deletes
// them; actions_ merely points at them.
CommandActions::CommandActions(QWidget* owner) : QObject(owner) {
  for (const CommandInfo& info : kCommands) {
    // These two are registered later through Add. Until then action() returns null for them and
    // FillMenu passes over them without a word, which would leave the View menu empty.
    if (info.id == kCmdToolbar || info.id == kCmdStatusBar) continue;
    auto* action = new QAction(owner);
    DescribeAction(action, info);
    // A window shortcut needs the action on the window, also for commands that are on
    // no menu of the menu bar.
    owner->addAction(action);
    actions_[info.id] = action;
  }
}

QAction* CommandActions::action(int id) const {
  // Uses find rather than operator[], which would insert a null entry for an unknown id and could
  // not be used in a const method.
  auto it = actions_.find(id);
  return it != actions_.end() ? it->second : nullptr;
}

// Registers an action made elsewhere without taking ownership. A known id gets its text, keys and
// icon from the table; an unknown one is stored as it stands. An earlier entry under the same id
// is replaced in the map only, and its action is not deleted.
void CommandActions::Add(int id, QAction* action) {
  if (const CommandInfo* info = FindCommand(id)) DescribeAction(action, *info);
  actions_[id] = action;
}

void CommandActions::FillMenu(QMenu* menu, std::span<const int> items) const {
  for (int id : items) {
    if (id == 0) {
      menu->addSeparator();
    } else if (QAction* a = action(id)) {
      // The menu shares the action instead of copying it, so one setEnabled call shows in every
      // menu that holds it.
      menu->addAction(a);
    }
  }
}

// With probing true, start, import, append and new template go grey and stop becomes usable; with
// false it is the reverse. Only actions registered by now are reached, so one added later keeps
// its own state until the next call.
void CommandActions::ApplyServiceState(bool probing) {
  for (auto& [id, action] : actions_) {
    if (EnabledOnlyWhilePaused(id)) action->setEnabled(!probing);
    if (EnabledOnlyWhileProbing(id)) action->setEnabled(probing);
  }
}

}  // namespace hw
