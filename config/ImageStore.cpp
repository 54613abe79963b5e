/*
 * Moves a configuration image between a caller's buffer and the key-value store, cut into numbered
 * pieces with the total length beside them. A save swaps the clear password for its protected form
 * in a copy, then writes pieces and length in one transaction. A load joins the pieces, checks the
 * sum, then turns the password back inside the buffer. Both share unreadPassword_, which carries a
 * protected form that could not be opened from a load to later saves.
 */
#include "config/ImageStore.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/ConfigImage.h"
#include "config/ImageFormat.h"

namespace hw {

const char* const kConfigKey = "Software\\Hostwarden\\Configuration";

std::string ImagePieceName(uint32_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "item%x", index);
  return name;
}

namespace {
std::string KeyFileBeside(const std::string& storePath) {
  size_t slash = storePath.rfind('/');
  // "/data/store.db" gives "/data/secret.key"; a bare "store.db" gives "./secret.key".
  return (slash == std::string::npos ? std::string(".") : storePath.substr(0, slash)) + "/secret.key";
}
}  // namespace

// secrets_ is built from path_, which works because path_ is declared first in the class; members
// are initialized in that order.
ImageStore::ImageStore(std::string storePath, std::string machineIdPath)
    : path_(storePath.empty() ? KeyValueStore::DefaultPath() : std::move(storePath)),
      secrets_(SecretPlaces{KeyFileBeside(path_), path_, std::move(machineIdPath)}) {}

namespace {

// The image with the password field replaced by `password` (as a plain string field).
std::vector<uint8_t> ReplaceField(const uint8_t* data, size_t size, size_t begin, size_t end,
                                  const std::string& password) {
  // begin and end enclose the whole field with its length prefix, since String writes a new prefix
  // too. Replacing a 5-byte text (6 bytes) by one of 300 (303 bytes) makes the image 297 bytes
  // longer.
  std::vector<uint8_t> out(size - (end - begin) + StringFieldSize(password.size()));
  std::memcpy(out.data(), data, begin);
  ImageWriter w(out.data() + begin, out.size() - begin);
  w.String(password);
  std::memcpy(out.data() + begin + w.size(), data + end, size - end);
  return out;
}

}  // namespace

int ImageStore::SaveImageToRegistry(const uint8_t* data, uint32_t length) {
  error_.clear();
  if (keepUnwritten_) {
    error_ = "the saved configuration in " + path_ + " cannot be read and is kept as it is, not written over";
    return 0;
  }
  // The image as stored: the password in its protected form.
  std::vector<uint8_t> stored;
  const uint8_t* image = data;
  size_t size = length;
  size_t begin = 0, end = 0;
  std::string password;
  if (FindPasswordField(data, length, &begin, &end, &password) && (!password.empty() || !unreadPassword_.empty())) {
    // An empty password keeps the form the last load could not open; a typed one is protected
    // afresh and takes its place.
    std::string sealed = unreadPassword_, why;
    if (!password.empty() && !secrets_.Protect(password, &sealed, &why)) {
      error_ = "the password cannot be protected: " + why;
      return 0;
    }
    stored = ReplaceField(data, length, begin, end, sealed);
    image = stored.data();
    size = stored.size();
  }
  // Checked after the swap, because the protected form may be longer than the clear text.
  if (size > kConfigImageSize) {
    error_ = "the image with the protected password passes 8 MiB";
    return 0;
  }

  KeyValueStore kv;
  if (kv.Open(path_, true) != KeyValueStore::kOk || kv.Begin() != KeyValueStore::kOk) {
    error_ = kv.error();
    return 0;
  }
  // 2500 bytes make pieces of 1000, 1000 and 500. 2000 bytes make two full pieces and an empty
  // item2: without that short piece a load would read on into leftovers of a longer image.
  uint32_t pieces = static_cast<uint32_t>(size / kImagePieceSize);
  for (uint32_t k = 0; k <= pieces; ++k) {
    size_t at = static_cast<size_t>(k) * kImagePieceSize;
    size_t n = k < pieces ? kImagePieceSize : size - at;
    if (kv.Set(kConfigKey, ImagePieceName(k), ValueType::kBinary, image + at, n) != KeyValueStore::kOk) {
      error_ = kv.error();
      kv.Rollback();
      return 0;
    }
    if (pieceWritten) pieceWritten(k);
  }
  uint8_t max[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                    static_cast<uint8_t>(size >> 24)};
  if (kv.Set(kConfigKey, "MaxLength", ValueType::kBinary, max, sizeof max) != KeyValueStore::kOk ||
      kv.Commit() != KeyValueStore::kOk) {
    error_ = kv.error();
    kv.Rollback();
    return 0;
  }
  // Cleared only after the commit, so a failed save still has the old protected form for the next
  // try.
  if (!password.empty()) unreadPassword_.clear();
  return 1;
}

int64_t ImageStore::LoadImageFromRegistry(uint8_t* buffer, uint32_t capacity) {
  error_.clear();
  unreadPassword_.clear();
  KeyValueStore kv;
  KeyValueStore::Result opened = kv.Open(path_, false);
  if (opened != KeyValueStore::kOk) {
    error_ = kv.error();
    return opened == KeyValueStore::kBusy ? kLoadBusy : kLoadMissing;
  }
  uint8_t max[4];
  size_t got = 0;
  KeyValueStore::Result r = kv.GetInto(kConfigKey, "MaxLength", max, sizeof max, &got);
  if (r == KeyValueStore::kBusy) {
    error_ = kv.error();
    return kLoadBusy;
  }
  if (r != KeyValueStore::kOk || got < 4) {
    error_ = "no stored configuration (MaxLength)";
    return kLoadMissing;
  }
  uint32_t maxLength = max[0] | (max[1] << 8) | (max[2] << 16) | (static_cast<uint32_t>(max[3]) << 24);
  size_t total = 0;
  for (uint32_t k = 0;; ++k) {
    size_t n = 0;
    r = kv.GetInto(kConfigKey, ImagePieceName(k), buffer + total, capacity - total, &n);
    if (r == KeyValueStore::kBusy) {
      error_ = kv.error();
      return kLoadBusy;
    }
    if (r != KeyValueStore::kOk) {
      error_ = r == KeyValueStore::kFailed ? kv.error() : "piece " + ImagePieceName(k) + " is missing or too long";
      return kLoadMissing;
    }
    total += n;
    if (n < kImagePieceSize) break;
  }
  // Compared before the password is turned back, because MaxLength counts the bytes as stored,
  // with the protected form.
  if (total != maxLength) {
    error_ = "the stored pieces do not add up to MaxLength";
    return kLoadMismatch;
  }

  size_t begin = 0, end = 0;
  std::string field;
  if (FindPasswordField(buffer, total, &begin, &end, &field) && SecretBox::IsProtected(field)) {
    std::string password;
    // A form that cannot be turned back here leaves the password empty.
    if (secrets_.Open(field, &password, &error_) != SecretBox::kOpened) unreadPassword_ = field;
    // With an empty password the field shrinks to its single zero length byte, and total follows
    // the new size.
    std::vector<uint8_t> clear = ReplaceField(buffer, total, begin, end, password);
    std::memcpy(buffer, clear.data(), clear.size());
    total = clear.size();
  }
  return static_cast<int64_t>(total);
}

}  // namespace hw
