#pragma once
// The name this computer gives itself in HELO, EHLO and Message-ID.
#include <string>

namespace hw {

// gethostname, at most 100 bytes; "localhost" when the system has no name to give,
// since HELO and EHLO need some name and every server accepts that one.
std::string LocalHostName();

}  // namespace hw
