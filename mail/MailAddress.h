#pragma once
// One mail address with its optional display name.
#include <string>

namespace hw {

class CMailAddress {
 public:
  CMailAddress() = default;
  CMailAddress(std::string displayName, std::string mailAddress)
      : name(std::move(displayName)), address(std::move(mailAddress)) {}

  // "name <address>", or the address alone when there is no name. The name goes out
  // as it is; the message quotes or encodes it where its header needs that.
  std::string GetRegularFormat() const;

  std::string name;     // display name; may be empty
  std::string address;  // the mail address itself
};

}  // namespace hw
