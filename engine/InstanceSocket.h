#pragma once
// The local socket of the running instance, beside its single-instance lock (in
// $XDG_RUNTIME_DIR, which only the user may enter; the socket itself is the user's
// alone). Other starts reach the running instance through it with a request of one
// line: "status" asks for the live host table (StatusText), which comes back before the
// instance closes the connection; "show" asks the desktop program to show its window.
#include <string>
#include <string_view>

namespace hw {

inline constexpr std::string_view kStatusRequest = "status\n";
inline constexpr std::string_view kShowRequest = "show\n";
// A request is one short line; anything longer is no request.
inline constexpr size_t kRequestLimit = 64;
// The running instance serves at most this many connections at once; one beyond them
// is closed at once, without an answer.
inline constexpr int kInstancePeerLimit = 16;
// A connection whose request has not come in by then, or whose answer has not all been
// taken by then from the request on, is dropped: a client that never reads must not
// keep its copy of the answer (1.5 MB at 20 000 hosts) in the instance.
inline constexpr int kRequestWaitMs = 5000;
inline constexpr int kAnswerWaitMs = 5000;

// lockDir empty: the single-instance lock's default folder.
std::string InstanceSocketPath(const std::string& lockDir);

enum AskResult : int {
  kAnswered = 0,
  kNoInstance = -1,  // nothing listens at the socket: no instance runs for this user
  kAskFailed = -2,   // the instance could not be asked or did not answer in time
};

// Sends `request` to the instance listening at socketPath and reads its answer until
// it closes the connection, waiting at most timeoutMs for each part. An AskResult.
int AskRunningInstance(const std::string& socketPath, std::string_view request, std::string* answer,
                       std::string* error = nullptr, int timeoutMs = 5000);

}  // namespace hw
