/*
 * Probes the X display with a short-lived xcb connection. The environment decides first whether an
 * X connection is expected at all; only then is one opened, its error code read and the connection
 * closed. A failure code is turned into words for the caller's message.
 */
#include "ui/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace hw {
namespace {

std::string Variable(const char* name) {
  // An unset variable and an empty one look the same to callers.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

const char* ConnectionError(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "no X server answers there (or it refused the connection)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "the X server lacks an extension";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name cannot be read";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the X server has no such screen";
    default:
      return "the connection failed";
  }
}

}  // namespace

bool DisplayCanOpen(std::string* why) {
  const std::string display = Variable("DISPLAY");
  const std::string platform = Variable("QT_QPA_PLATFORM");
  // Qt goes to Wayland when a compositor is named, and to whatever plugin is asked for.
  if (display.empty() || !Variable("WAYLAND_DISPLAY").empty()) return true;
  // A prefix test: "xcb" and "xcb:option" go on to the connection, "offscreen" returns here.
  if (!platform.empty() && platform.rfind("xcb", 0) != 0) return true;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const int error = xcb_connection_has_error(connection);
  // xcb_connect returns an object even on failure, so it is released on both paths, after its
  // error is read.
  xcb_disconnect(connection);
  if (error == 0) return true;
  if (why != nullptr) *why = "cannot open the display " + display + ": " + ConnectionError(error) + "; use --headless";
  return false;
}

}  // namespace hw
