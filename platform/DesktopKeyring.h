#pragma once
// The desktop's keyring (the Secret Service, org.freedesktop.secrets, through libsecret)
// as a place for secrets, one per name. It is used only where it answers without asking
// anybody anything: the session has a bus (DBUS_SESSION_BUS_ADDRESS), the service
// already runs (no D-Bus activation, which could start a daemon that asks for the
// password of a new keyring), and its default collection exists and is unlocked
// (creating or unlocking one opens a prompt). Every operation is bounded by a time
// limit; a service that does not answer within it counts as absent.
//
// The end of the session bus never ends the program (GLib's session connection would
// end it by default).
#include <string>
#include <string_view>

namespace hw {

class DesktopKeyring {
 public:
  enum Result {
    kOk = 0,
    kNotOffered = -1,  // no session bus, no keyring running, or no default collection
    kLocked = -2,      // the keyring is locked; unlocking it would need a prompt
    kNotFound = -3,    // nothing is stored under that name
    kFailed = -4,      // the keyring answered with an error, or not within the limit
  };

  // limitMs bounds each whole operation (connection, checks and the request).
  explicit DesktopKeyring(int limitMs = 3000) : limitMs_(limitMs) {}

  // Stores `secret` under `name` in the default collection, replacing what was stored
  // there under that name; `label` is what the keyring's own windows show.
  Result Store(const std::string& name, const std::string& label, std::string_view secret,
               std::string* error = nullptr) const;
  Result Lookup(const std::string& name, std::string* secret, std::string* error = nullptr) const;

  // Whether the session names a bus at all; costs no connection.
  static bool SessionHasBus();

 private:
  int limitMs_;
};

}  // namespace hw
