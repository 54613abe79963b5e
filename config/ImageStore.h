#pragma once
// The configuration image in the store: consecutive 1000-byte pieces named "item" and
// the piece's index in lower-case hexadecimal (item0 ... item9, itema, ...), the last
// piece shorter than 1000 bytes (possibly empty), and "MaxLength", the image length as
// u32 little-endian. The SMTP password stands in the stored pieces only in its
// protected form (SecretBox): in the desktop's keyring, or under the key file
// "secret.key" beside the store.
//
// A save is one transaction: a save that fails or is cut off half-way (crash, kill,
// full disk) leaves the previous image whole and loadable. Pieces of an earlier,
// longer image beyond the new last piece stay; a load stops at the first short piece.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/KeyValueStore.h"
#include "platform/SecretBox.h"

namespace hw {

inline constexpr uint32_t kImagePieceSize = 1000;
extern const char* const kConfigKey;  // the key that holds the pieces

// "item" + index in lower-case hexadecimal without leading zeros.
std::string ImagePieceName(uint32_t index);

class ImageStore {
 public:
  enum LoadResult {
    kLoadMissing = -1,   // the database, the key, "MaxLength" or a piece is missing or unreadable
    kLoadMismatch = -2,  // the pieces do not add up to "MaxLength"
    kLoadBusy = -3,      // another process held the store locked longer than the busy wait
  };

  // storePath empty: KeyValueStore::DefaultPath(). machineIdPath (for a password that an
  // earlier version protected with the machine id) empty: the system's.
  explicit ImageStore(std::string storePath = {}, std::string machineIdPath = {});

  // 1 on success, 0 on failure (error() says why; the stored image is unchanged).
  int SaveImageToRegistry(const uint8_t* data, uint32_t length);
  // The image length, or a LoadResult. The password comes back in the clear; one that
  // cannot be turned back here comes back empty (error() says why), and a later save
  // whose password is still empty keeps its stored form, so that it is not lost where
  // it only cannot be read (a session without the keyring).
  int64_t LoadImageFromRegistry(uint8_t* buffer, uint32_t capacity);

  // A store that exists but cannot be read is kept as it is for the user to recover:
  // while kept, every save is refused (error() says why) and nothing is written to it.
  void KeepUnwritten(bool keep) { keepUnwritten_ = keep; }
  bool keptUnwritten() const { return keepUnwritten_; }

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Tests only: called after each piece is written, inside the save's transaction.
  std::function<void(uint32_t piece)> pieceWritten;

 private:
  std::string path_;
  SecretBox secrets_;
  std::string unreadPassword_;  // the stored form of a password the last load could not read
  std::string error_;
  bool keepUnwritten_ = false;
};

}  // namespace hw
