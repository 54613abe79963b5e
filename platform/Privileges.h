#pragma once
// What the program does with the privilege it may be started with. The package gives
// the program file cap_net_raw+ep (the service gives it as an ambient capability),
// only so that the raw ICMP socket can be opened. The socket is opened once, at start
// and before any Qt or plugin code runs, and kept open for the program's whole life;
// then every capability is given up, so that no code loaded later (a Qt plugin, a
// desktop theme, a driver) ever holds one.
//
// A program started with raised privileges (file capabilities, setuid: the kernel
// then sets AT_SECURE) would also take the loading of its code from the caller's
// environment: the dynamic loader drops its own variables then (LD_PRELOAD,
// LD_LIBRARY_PATH, GCONV_PATH, ...), but Qt and the libraries below it guard only
// setuid programs, if anything. RemoveCodeLoadingVariables removes those too.
#include <string>

namespace hw {

// True when the kernel started this process with raised privileges (AT_SECURE).
bool StartedWithRaisedPrivileges();

// Under AT_SECURE, removes from the environment each variable that would make Qt or a
// library it loads take code from a folder or a module the caller names; does nothing
// otherwise. Call before any Qt object exists and before any other thread runs.
void RemoveCodeLoadingVariables();

// Drop results.
enum DropPrivilegesResult : int {
  kPrivilegesDropped = 0,  // no capability is left in any set (or root kept its own)
  kPrivilegesKept = -1,    // the kernel refused (error has its words)
};

// Gives up every capability: the effective, permitted and inheritable sets are
// emptied and the ambient set cleared, so neither this process nor a program it starts
// holds one. Root keeps its own: it holds them by its uid, a program it starts gets
// them back from the kernel anyway, and the socket buffers are forced past the system
// limits with CAP_NET_ADMIN later. A DropPrivilegesResult.
int DropPrivileges(std::string* error);

}  // namespace hw
