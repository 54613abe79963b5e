#include "mail/MailError.h"

namespace hw {
namespace {

// Each mail worker runs its own sessions, so the reason belongs to the thread.
thread_local int lastMailError = 0;

}  // namespace

int MailLastError() { return lastMailError; }

void SetMailLastError(int error) { lastMailError = error; }

}  // namespace hw
