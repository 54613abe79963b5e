#pragma once
// Base64 (RFC 4648 section 4, padded, one line) for the AUTH LOGIN exchange and for
// the encoded words of non-ASCII header text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

class CBase64Codec {
 public:
  // Encodes length bytes of data. The text stays owned by the codec until the next
  // call or its destruction; its size is 4 * ceil(length / 3) and no line breaks are
  // inserted however long it is.
  const std::string& Base64Encode(const uint8_t* data, size_t length);
  const std::string& Base64Encode(std::string_view bytes) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // The same encoding into a new string, for callers that keep no codec.
  static std::string Encode(std::string_view bytes);

 private:
  std::string encoded;
};

}  // namespace hw
