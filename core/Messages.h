#pragma once
// The program's own window messages, with the numbers and parameters every window
// and worker agrees on.
#include <cstdint>

namespace hw {

inline constexpr uint32_t WM_USER = 1024;

// receiver -> host list view, posted. wParam group index (ICMP identifier),
// lParam slot index (found by the reply's ICMP sequence). Statistics and state update.
inline constexpr uint32_t WM_PING_REPLY = WM_USER + 8;  // 1032
// probe worker -> view, sent. wParam tick count, lParam group index. The view answers
// -1 while the group is paused (the pass is abandoned), else sets passRunning, 0.
inline constexpr uint32_t WM_PASS_BEGIN = WM_USER + 9;  // 1033
// probe worker -> view, sent, same parameters. Clears passRunning, returns 0.
inline constexpr uint32_t WM_PASS_END = WM_USER + 10;  // 1034
// reverse resolver -> view, sent. wParam resolver index (0 or 1), lParam 0.
inline constexpr uint32_t WM_NAME_RESOLVED = WM_USER + 11;  // 1035
// probe worker -> view, posted. wParam and lParam the slot index. State update.
inline constexpr uint32_t WM_PING_TIMEOUT = WM_USER + 12;  // 1036
// frame to itself, sent. Clears paused when "Start service automatically" is on.
inline constexpr uint32_t WM_AUTO_START = WM_USER + 15;  // 1039
// notification-area callback, handed to the tray icon.
inline constexpr uint32_t WM_TRAY_NOTIFY = WM_USER + 18;  // 1042
// tray icon -> frame, sent. Enables Start or Stop Service by paused.
inline constexpr uint32_t WM_MENU_ADJUST = WM_USER + 19;  // 1043
// name resolver -> host list, sent. wParam the HostRecord, lParam 0. Redraws the
// host's address text.
inline constexpr uint32_t WM_ADDRESS_CHANGED = WM_USER + 20;  // 1044
// receiver -> host list view, posted, wParam group index, lParam 0: the group's reply
// queue (HostGroup::replies) holds matched replies. The view takes all it holds and
// accounts each as it would a WM_PING_REPLY, so a pass answered by thousands of hosts
// wakes the window thread a few times instead of once per reply.
inline constexpr uint32_t WM_PING_REPLIES = WM_USER + 21;  // 1045
// action workers -> the window named in the queue entry, posted. End of one action.
inline constexpr uint32_t WM_ACTION_DONE = WM_USER + 1001;  // 2025
// mail worker -> the window of the event log, posted, wParam 0, lParam 0: a mail that
// named no window is done, sent or failed; the window thread takes the outcomes from
// the worker (CMailWorker::TakeOutcomes) and logs them.
inline constexpr uint32_t WM_MAIL_FAILED = WM_USER + 1002;  // 2026
// sound worker -> the window of the event log, posted once, wParam 0, lParam 0: the
// alarm found no sound device; the window thread logs why and tells the user once.
inline constexpr uint32_t WM_SOUND_NO_DEVICE = WM_USER + 1003;  // 2027
// metrics server or alert sender -> the window thread, sent, wParam 0, lParam a
// HostSnapshot* (engine/HostSnapshot.h) to fill with this instance's hosts; 0 once filled.
inline constexpr uint32_t WM_HOST_SNAPSHOT = WM_USER + 1004;  // 2028

// The frame's one timer: id 1, every 60000 ms, runs the minute tasks.
inline constexpr uint32_t kMinuteTimerId = 1;
inline constexpr uint32_t kMinuteTimerPeriodMs = 60000;

}  // namespace hw
