/*
 * Reads the system's host name into a zero-filled buffer that stays terminated.
 */
#include "mail/LocalHostName.h"

#include <unistd.h>

namespace hw {

std::string LocalHostName() {
  char name[101] = {};
  if (gethostname(name, 100) != 0 || name[0] == '\0') return "localhost";
  name[100] = '\0';
  return name;
}

}  // namespace hw
