#pragma once
// The stored form of a password that is only ever checked, never sent on: a salted
// slow hash (PBKDF2-HMAC-SHA256), written as one line of text that carries its own
// salt and iteration count, so that it travels in an exported configuration and
// checks the same password on any machine:
//
//   pbkdf2-sha256$ITERATIONS$SALT$HASH   (SALT and HASH in Base64)
//
// The password itself is kept nowhere.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

inline constexpr uint32_t kPasswordIterations = 600000;
inline constexpr uint32_t kPasswordMinIterations = 1000;
inline constexpr uint32_t kPasswordMaxIterations = 10000000;

// A new stored form of password, with a fresh random salt. Empty when the system's
// random source or the hash fails (error says why).
std::string MakePasswordVerifier(std::string_view password, uint32_t iterations = kPasswordIterations,
                                 std::string* error = nullptr);
// Whether text is a stored form this reader can check with.
bool IsPasswordVerifier(std::string_view text);
// Whether password is the one verifier was made from; the hashes are compared in
// constant time. False for a verifier that is not one.
bool CheckPasswordVerifier(std::string_view verifier, std::string_view password);

// Checks the passwords of one verifier again and again, as the listener does for every
// request of a browser: the slow hash runs once for the password that matched, and a
// password that matched before is known again by a keyed digest compared in constant
// time (the key is random, made here, and never leaves the process).
class PasswordCheck {
 public:
  explicit PasswordCheck(std::string verifier);
  bool Matches(std::string_view password);

 private:
  std::array<uint8_t, 32> Digest(std::string_view password) const;

  std::string verifier_;
  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 32> accepted_{};
  bool keyed_ = false;
  bool hasAccepted_ = false;
};

}  // namespace hw
