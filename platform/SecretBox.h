#pragma once
// Protection of a secret (the SMTP password) bound to this machine: AES-256-GCM with a
// key derived by HKDF-SHA256 from the machine id, so that only this machine turns the
// protected form back. The protected form starts with a marker, which lets a reader
// tell it from a secret that an earlier store kept in the clear.
//
// Protected form: kMarker, 12-byte nonce, cipher text (as long as the secret), 16-byte
// tag. The marker is also the authenticated data.
#include <string>
#include <string_view>

namespace hw {

class SecretBox {
 public:
  // The marker opens with a control byte, which no typed password holds.
  static constexpr std::string_view kMarker{"\x01HWSB1:", 7};
  static constexpr size_t kOverhead = 7 + 12 + 16;

  enum OpenResult {
    kOpened = 0,      // a protected form, turned back
    kClear = 1,       // no marker: the secret as an earlier store kept it, unchanged
    kUnreadable = -1  // a protected form that this machine cannot turn back; secret empty
  };

  // machineIdPath empty: /etc/machine-id, else /var/lib/dbus/machine-id.
  explicit SecretBox(std::string machineIdPath = {});
  ~SecretBox();
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  // false (error() says why) when the machine id cannot be read or OpenSSL fails.
  // An empty secret stays empty and needs no machine id.
  bool Protect(std::string_view secret, std::string* out);
  OpenResult Open(std::string_view stored, std::string* secret);
  static bool IsProtected(std::string_view stored) { return stored.substr(0, kMarker.size()) == kMarker; }

  const std::string& error() const { return error_; }

 private:
  bool DeriveKey();

  std::string machineIdPath_;
  unsigned char key_[32] = {};
  bool haveKey_ = false;
  std::string error_;
};

}  // namespace hw
