/*
 * Joins an address and its optional display name into one text.
 */
#include "mail/MailAddress.h"

namespace hw {

std::string CMailAddress::GetRegularFormat() const {
  if (name.empty()) return address;
  return name + " <" + address + ">";
}

}  // namespace hw
