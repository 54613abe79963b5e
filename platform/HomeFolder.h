#pragma once
#include <string>

namespace hw {

// The user's home folder: $HOME when it is an absolute path, else the password
// database's entry for this user, else "" (the caller's paths then start at /).
std::string HomeFolder();

}  // namespace hw
