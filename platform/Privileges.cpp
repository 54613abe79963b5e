#include "platform/Privileges.h"

#include <errno.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace hw {

namespace {

// What would make this process take code from a place its caller names. Code loaded
// in the process would hold the open raw socket (it can read every ICMP datagram of
// the machine and send forged ones), so even with every capability given up none of
// it may come from the caller. Programs the process starts are left alone: the socket
// does not reach them (close-on-exec) and they run with the caller's own rights.
constexpr const char* kCodeLoadingVariables[] = {
    // Qt: folders searched for plugins of every kind, and of the platform plugin.
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    // Qt: plugins loaded by name that the program would not load otherwise: generic
    // input plugins, a platform theme (the GTK one brings GTK and its modules), a style,
    // an input method, the Wayland and XCB integrations and the eglfs device one.
    // QT_QPA_PLATFORM stays: one platform plugin is always loaded, and without the two
    // folders above the name can only pick one of those installed with Qt.
    "QT_QPA_GENERIC_PLUGINS",
    "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",
    "QT_IM_MODULE",
    "QT_IM_MODULES",
    "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
    "QT_WAYLAND_DECORATION",
    "QT_XCB_GL_INTEGRATION",
    "QT_QPA_EGLFS_INTEGRATION",
    // GTK, loaded by Qt's GTK platform theme on a GNOME desktop: its modules, its
    // module folder and its image loaders.
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    // GLib's GIO modules (the desktop's keyring goes through GLib).
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
    // The OpenGL and EGL drivers Qt's window integrations load.
    "LIBGL_DRIVERS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME",
    // ALSA, for the alarm tone: its configuration names plugin libraries.
    "ALSA_CONFIG_PATH",
    "ALSA_CONFIG_DIR",
    "ALSA_PLUGIN_DIR",
};

}  // namespace

bool StartedWithRaisedPrivileges() { return getauxval(AT_SECURE) != 0; }

void RemoveCodeLoadingVariables() {
  if (!StartedWithRaisedPrivileges()) return;
  for (const char* name : kCodeLoadingVariables) unsetenv(name);
}

int DropPrivileges(std::string* error) {
  if (getuid() == 0 && geteuid() == 0) return kPrivilegesDropped;
  // The ambient set first: the kernel clears it with the permitted set anyway, but a
  // kernel without one says EINVAL, which leaves nothing to clear.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    if (error) *error = std::string("prctl(PR_CAP_AMBIENT_CLEAR_ALL): ") + std::strerror(errno);
    return kPrivilegesKept;
  }
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capset, &header, data) != 0) {
    if (error) *error = std::string("capset: ") + std::strerror(errno);
    return kPrivilegesKept;
  }
  // Read back, so that a kernel or filter that claims success but keeps a set is seen.
  __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, now) != 0) {
    if (error) *error = std::string("capget: ") + std::strerror(errno);
    return kPrivilegesKept;
  }
  for (const auto& word : now) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
      if (error) *error = "capset: a capability is still set";
      return kPrivilegesKept;
    }
  }
  // The process stays undumpable, as the kernel made it when it raised the
  // privileges: other processes of the user still cannot trace it to reach the socket.
  return kPrivilegesDropped;
}

}  // namespace hw
