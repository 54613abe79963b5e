#pragma once
// Protection of a secret (the SMTP password) in the store, so that it never stands
// there in the clear. Where the session offers the desktop's keyring (DesktopKeyring),
// the secret goes there and the store keeps only a marker; otherwise it is enciphered
// with AES-256-GCM under a random key kept in a key file of the user's own (mode 0600,
// made on first use). Earlier versions enciphered it under a key derived from the
// machine id; that form stays readable, and the next save replaces it.
//
// Every protected form starts with a marker of its own, which lets a reader tell the
// forms apart and tell them from a secret that an earlier store kept in the clear. A
// marker opens with a control byte, which no typed password holds.
//   kKeyringMarker  the marker alone: the secret is in the keyring under the keyring name
//   kMarker         marker, 12-byte nonce, cipher text (as long as the secret), 16-byte
//                   tag, under the key file's key; the marker is the authenticated data
//   kMachineMarker  the same layout under HKDF-SHA256 of the machine id (read only)
#include <string>
#include <string_view>

#include "platform/DesktopKeyring.h"

namespace hw {

struct SecretPlaces {
  std::string keyFile;        // the key file's path
  std::string keyringName;    // the secret's name in the keyring; empty: never the keyring
  std::string machineIdPath;  // for the machine-id form; empty: the system's machine id
};

class SecretBox {
 public:
  static constexpr std::string_view kMarker{"\x01HWSB2:", 7};
  static constexpr std::string_view kKeyringMarker{"\x01HWSK1:", 7};
  static constexpr std::string_view kMachineMarker{"\x01HWSB1:", 7};
  // What kMarker's form adds to the secret's length.
  static constexpr size_t kOverhead = 7 + 12 + 16;

  enum OpenResult {
    kOpened = 0,      // a protected form, turned back
    kClear = 1,       // no marker: the secret as an earlier store kept it, unchanged
    kUnreadable = -1  // a protected form that cannot be turned back here; secret empty
  };

  explicit SecretBox(SecretPlaces places, DesktopKeyring keyring = DesktopKeyring());
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  // The protected form of `secret`: in the keyring when the session offers one, else
  // under the key file (made now if there is none). An empty secret stays empty.
  // False when neither works.
  bool Protect(std::string_view secret, std::string* out, std::string* error = nullptr);
  OpenResult Open(std::string_view stored, std::string* secret, std::string* error = nullptr);
  static bool IsProtected(std::string_view stored);

 private:
  SecretPlaces places_;
  DesktopKeyring keyring_;
};

}  // namespace hw
