#pragma once
// The fields the host dialog and the range dialog share: the groups "Descript  Setup",
// "Mail  Setup", "Ping  Setup" (with "Timer"), "Notify" and "Extend Setup", their
// defaults, and how they are shown from a host and read into a HostEntry. The checks
// and the host rules are those of core/HostEntry.h; nothing here limits what is typed.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "core/HostEntry.h"
#include "core/HostRecord.h"
#include "ui/widgets/ArrowNumberEdit.h"

namespace hw {

class HostFields {
 public:
  // The widgets are made with owner as their parent; the dialog lays out the groups.
  explicit HostFields(QWidget* owner);

  // Interval 1000, Timeout 2000, Packet Size 12, Mail Group ID 0, both notify boxes
  // checked, high priority as the settings' highPriorityMail says.
  void SetDefaults();
  void Show(const HostRecord& host);
  // Every field but the destination (byHostName, hostName, ipAddress, resolveToName).
  HostEntry Read() const;

  // "RTT limit" and "Parent" (the host's alerting fields): the choice of parents is
  // "(none)" and every listed host but `self` (null when adding). ReadParent is the
  // chosen host's identity, "" for none.
  void ShowAlerting(const HostAlerting& alerting, const HostRecord* self);
  uint32_t ReadRttLimit() const;
  std::string ReadParent() const;
  // Gives the hosts these fields after their Add or Update; a parent that would make a
  // loop is refused first, with its message in *refusal, and nothing changes.
  bool ApplyAlerting(const std::vector<HostRecord*>& hosts, std::string* refusal) const;

  QGroupBox* descriptGroup;
  QGroupBox* mailGroup;
  QGroupBox* pingGroup;
  QGroupBox* notifyGroup;
  QGroupBox* extendGroup;

  QLineEdit* name;
  QPlainTextEdit* description;
  QLineEdit* mailGroupId;
  QCheckBox* highPriority;
  ArrowNumberEdit* interval;
  ArrowNumberEdit* timeout;
  QCheckBox* notifyDown;
  QCheckBox* notifyUp;
  QLineEdit* packetSize;
  // Shown while the packet size typed is below the smallest one, saying what is stored.
  QLabel* packetNote = nullptr;
  std::array<ArrowButtons*, 4> packetArrows;  // steps 1, 10, 100, 1000
  ArrowNumberEdit* rttLimit;                  // "RTT limit", in "Ping  Setup"; 0: the setting rttLimitMs
  QComboBox* parent;                          // "Parent", in "Ping  Setup"
};

// A titled group with its small picture at the left of its content
// (":/icons/group-ICON.svg").
QGroupBox* MakeHostGroup(const QString& title, const QString& icon, QLayout* content, QWidget* owner);

// The box of a refused Add or Update: the message of the result, an OK button and the
// program's title as caption. Returns when the user has closed it.
void ShowHostEntryRefusal(QWidget* parent, int result);
// The note under a packet size below the smallest: what is stored instead.
QString PacketSizeNote(int32_t typed);

}  // namespace hw
