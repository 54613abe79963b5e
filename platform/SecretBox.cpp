/*
 * Protects a secret for storage and gets it back. Protect first tries the desktop's keyring,
 * storing just a marker in the text, and otherwise seals the secret with AES-256-GCM under a
 * random key kept in a file. Open chooses the way back by the marker at the front: the keyring,
 * the key file, or a key derived from the machine id, a form that Protect does not write. Text
 * without a marker is handed back as it is. Keys live in a Key object that wipes itself when it
 * goes out of scope.
 */
#include "platform/SecretBox.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace hw {

namespace {

constexpr size_t kKeySize = 32;
// The nonce and tag lengths are part of the stored layout, so changing either makes existing
// sealed text unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The salt and info strings go into the derivation of the machine key: a change to one character
// gives another key, and text sealed under the old one no longer opens.
constexpr char kSalt[] = "hostwarden machine secret";
constexpr char kInfo[] = "smtp password aes-256-gcm v1";
constexpr char kKeyringLabel[] = "Hostwarden SMTP password";

// Cannot be copied, so no second copy of the key is made by accident, and every return path wipes
// the bytes through the destructor.
struct Key {
  unsigned char bytes[kKeySize] = {};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Reports the oldest error in the thread's OpenSSL queue and empties the rest, so that a later
// failure is not explained by a leftover of this one.
std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Derives the key from the first machine id file that has content, with HKDF-SHA256. Nothing
// secret is stored for it: the same id gives the same key again. Files that could not be used are
// gathered in tried for the error text.
bool MachineKey(const std::string& machineIdPath, Key& key, std::string* error) {
  std::string id;
  std::string tried;
  std::vector<std::string> paths;
  if (machineIdPath.empty())
    paths = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  else
    paths = {machineIdPath};
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    // The line end is cut off below because the id's bytes are the key material: with and without
    // a final newline the same id must give the same key.
    id.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\r')) id.pop_back();
    if (!id.empty()) break;
    tried += (tried.empty() ? "" : ", ") + path + " (empty)";
  }
  if (id.empty()) {
    SetError(error, "the password was protected with the machine id, which this machine does not have: " + tried);
    return false;
  }
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once; freeing null
  // does nothing.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) {
    SetError(error, OpenSslError("HKDF is not available"));
    return false;
  }
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, id.data(), id.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt), sizeof kSalt - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo), sizeof kInfo - 1),
      OSSL_PARAM_construct_end()};
  bool ok = EVP_KDF_derive(ctx, key.bytes, sizeof key.bytes, params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) {
    SetError(error, OpenSslError("HKDF-SHA256 failed"));
    return false;
  }
  return true;
}

enum KeyFileState { kKeyRead, kKeyMissing, kKeyRefused };

// The key file must be a regular file of this user's own that nobody else may read or
// change: a key that others could read would protect nothing.
KeyFileState ReadKeyFile(const std::string& path, Key& key, std::string* error) {
  // With O_NOFOLLOW a symbolic link as the last part of the path fails to open and so counts as
  // refused, not missing.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since building the message may change errno before the return below tests it.
    int err = errno;
    SetError(error, "the key file " + path + " cannot be opened: " + std::strerror(err));
    // Only a file that does not exist may lead to a new key. One that exists but cannot be opened
    // stays refused, so KeyFileKey does not try to make another.
    return err == ENOENT ? kKeyMissing : kKeyRefused;
  }
  struct stat st {};
  KeyFileState state = kKeyRefused;
  char mode[16];
  // The checks look at the open descriptor, not the path, so they describe the very file that is
  // read even if the name is changed meanwhile.
  if (fstat(fd, &st) != 0) {
    SetError(error, "the key file " + path + " cannot be read: " + std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    SetError(error, "the key file " + path + " is not a regular file");
  } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    // Mode 0600 masked with 077 gives 0 and passes; 0640 leaves 040, the group's read bit, and is
    // refused.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    SetError(error, "the key file " + path +
                        " must be this user's own and readable by nobody else (mode 0600); it is mode " + mode +
                        " of user " + std::to_string(st.st_uid));
  } else if (st.st_size != static_cast<off_t>(kKeySize)) {
    SetError(error, "the key file " + path + " is damaged: " + std::to_string(st.st_size) + " bytes instead of " +
                        std::to_string(kKeySize));
  } else {
    size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted, so it is repeated until the key
    // is whole; an end of file or an error leaves the state refused.
    while (got < kKeySize) {
      ssize_t n = read(fd, key.bytes + got, kKeySize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == kKeySize) {
      state = kKeyRead;
    } else {
      SetError(error, "the key file " + path + " cannot be read: " + std::strerror(errno != 0 ? errno : EIO));
    }
  }
  close(fd);
  return state;
}

// A new random key, written whole to a temporary file and then linked to its name, so
// that two processes making the key at once end up using the same one.
bool MakeKeyFile(const std::string& path, Key& key, std::string* error) {
  size_t slash = path.rfind('/');
  // Only the folder part is made: "/a/b/key" makes "/a/b", while "key" and "/key" need no folder.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), 0700, error)) return false;
  if (RAND_bytes(key.bytes, kKeySize) != 1) {
    SetError(error, OpenSslError("no random key"));
    return false;
  }
  // The temporary file lies in the same folder because a hard link cannot cross file systems.
  // mkostemp replaces the X's in temp itself, so temp then holds the real name.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "the key file " + path + " cannot be made: " + std::strerror(errno));
    return false;
  }
  // The data is synced before the file gets its final name, so that a crash does not leave a
  // partly written key under that name.
  bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, key.bytes, kKeySize) && fsync(fd) == 0;
  int err = errno;
  // A failing close can report a late write error, so it counts as one; an earlier failure keeps
  // its own errno.
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    unlink(temp.c_str());
    SetError(error, "the key file " + path + " cannot be written: " + std::strerror(err));
    return false;
  }
  // Unlike rename, link refuses to replace an existing file, so a key already in use by another
  // process is not overwritten. Its errno is taken before unlink can change it.
  int linked = link(temp.c_str(), path.c_str());
  err = errno;
  unlink(temp.c_str());
  if (linked == 0) return true;
  // The read replaces the random bytes made above with the other process's key, which also has to
  // pass the checks on owner, mode and size.
  if (err == EEXIST) return ReadKeyFile(path, key, error) == kKeyRead;  // another process was first
  SetError(error, "the key file " + path + " cannot be made: " + std::strerror(err));
  return false;
}

// Protect passes create as true. Open passes false, since a newly made key could not open text
// sealed under the lost one.
bool KeyFileKey(const std::string& path, bool create, Key& key, std::string* error) {
  KeyFileState state = ReadKeyFile(path, key, error);
  if (state == kKeyMissing && create) return MakeKeyFile(path, key, error);
  return state == kKeyRead;
}

// Lays the result out as marker, nonce, ciphertext, tag. GCM adds no padding, so a secret of 10
// bytes takes the marker's length plus 12 + 10 + 16 = 38 bytes. out is set only on success.
bool Seal(std::string_view marker, const Key& key, std::string_view secret, std::string* out, std::string* error) {
  std::string result(marker);
  result.resize(marker.size() + kNonceSize + secret.size() + kTagSize);
  auto* nonce = reinterpret_cast<unsigned char*>(result.data() + marker.size());
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + secret.size();
  // A fresh nonce for every sealing: using one twice under the same key would break both the
  // secrecy and the authentication of GCM.
  if (RAND_bytes(nonce, kNonceSize) != 1) {
    SetError(error, OpenSslError("no random nonce"));
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The update with a null output feeds the marker in as authenticated data: it stays readable,
  // but the tag covers it. The tag can be fetched only after the final step.
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(marker.data()),
                              static_cast<int>(marker.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                              static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) {
    SetError(error, OpenSslError("AES-256-GCM failed"));
    return false;
  }
  *out = std::move(result);
  return true;
}

// Takes apart the layout that Seal writes. The caller has already matched the marker; here its
// length places the fields and its text is authenticated again.
bool Unseal(std::string_view marker, const Key& key, std::string_view stored, std::string* secret) {
  size_t overhead = marker.size() + kNonceSize + kTagSize;
  // Shorter text would make the unsigned subtraction below wrap to a huge length. Equal length is
  // allowed and means an empty secret.
  if (stored.size() < overhead) return false;
  size_t n = stored.size() - overhead;
  auto* nonce = reinterpret_cast<const unsigned char*>(stored.data() + marker.size());
  const unsigned char* cipher = nonce + kNonceSize;
  const unsigned char* tag = cipher + n;
  std::string plain(n, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag is set before the final step, which compares it; until that succeeds the bytes in
  // plain are unproven and must not be given out.
  bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(marker.data()),
                              static_cast<int>(marker.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(tag)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  // A mismatched tag is an ordinary outcome here, so what it may leave in the error queue is
  // dropped before a later OpenSslError could report it.
  ERR_clear_error();
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return false;
  }
  *secret = std::move(plain);
  return true;
}

}  // namespace

// Ties the overhead in the class to the sizes used here, so that changing one without the other
// does not compile.
static_assert(SecretBox::kOverhead == SecretBox::kMarker.size() + kNonceSize + kTagSize);

SecretBox::SecretBox(SecretPlaces places, DesktopKeyring keyring) : places_(std::move(places)), keyring_(keyring) {}

// Looks at the front of the text only; damaged text with a marker still counts as protected, and
// Open finds the damage.
bool SecretBox::IsProtected(std::string_view stored) {
  return stored.starts_with(kMarker) || stored.starts_with(kKeyringMarker) || stored.starts_with(kMachineMarker);
}

bool SecretBox::Protect(std::string_view secret, std::string* out, std::string* error) {
  out->clear();
  // An empty secret is stored as empty text, without touching the keyring or making a key file.
  if (secret.empty()) return true;
  bool keyring = !places_.keyringName.empty() && DesktopKeyring::SessionHasBus();
  // When the keyring does not take the secret, this is no error: control falls through to the key
  // file.
  if (keyring && keyring_.Store(places_.keyringName, kKeyringLabel, secret) == DesktopKeyring::kOk) {
    *out = kKeyringMarker;
    return true;
  }
  Key key;
  if (!KeyFileKey(places_.keyFile, true, key, error)) return false;
  return Seal(kMarker, key, secret, out, error);
}

SecretBox::OpenResult SecretBox::Open(std::string_view stored, std::string* secret, std::string* error) {
  secret->clear();
  if (stored.starts_with(kKeyringMarker)) {
    // Stays as the reason when no keyring name is set, because Lookup is then not called.
    std::string why = "no keyring is named for it";
    if (!places_.keyringName.empty() && keyring_.Lookup(places_.keyringName, secret, &why) == DesktopKeyring::kOk) {
      return kOpened;
    }
    SetError(error, "the password is kept in the desktop's keyring, which does not give it here: " + why);
    return kUnreadable;
  }
  bool machine = stored.starts_with(kMachineMarker);
  if (!machine && !stored.starts_with(kMarker)) {
    secret->assign(stored);
    return kClear;
  }
  // Measured with kMarker for both sealed forms; Unseal checks again with the length of the marker
  // actually used.
  if (stored.size() < kOverhead) {
    SetError(error, "the protected password is cut short");
    return kUnreadable;
  }
  Key key;
  if (!(machine ? MachineKey(places_.machineIdPath, key, error) : KeyFileKey(places_.keyFile, false, key, error))) {
    return kUnreadable;
  }
  // A failed tag check cannot tell a wrong key from changed bytes, so each message names both
  // causes.
  if (!Unseal(machine ? kMachineMarker : kMarker, key, stored, secret)) {
    SetError(error, machine ? "the protected password was made on another machine or is damaged"
                            : "the protected password was made with another key file or is damaged");
    return kUnreadable;
  }
  return kOpened;
}

}  // namespace hw
