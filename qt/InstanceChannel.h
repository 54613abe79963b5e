#pragma once
// The running instance's end of its local socket (engine/InstanceSocket.h): it answers
// "status" with the live host table and passes "show" on to the desktop program. It
// runs on the window thread's event loop, the one thread that may read the host table.
//
// What a client costs is bounded: at most kInstancePeerLimit connections at once (one
// more is closed at once), a request of one short line, the answer handed to the
// socket in small pieces as the client takes them, and a connection that has not
// taken its whole answer within kAnswerWaitMs dropped with its copy of the answer.
// After a burst of answers the freed memory goes back to the system.
#include <QLocalServer>
#include <QObject>
#include <functional>
#include <string>

class QLocalSocket;

namespace hw {

class InstanceChannel : public QObject {
 public:
  // status makes the answer to "status" when asked; show is what "show" does (null:
  // nothing, as in the headless runner).
  explicit InstanceChannel(std::function<std::string()> status, std::function<void()> show = {},
                           QObject* parent = nullptr);

  // Listens at path, for this user only. The caller holds the single-instance lock, so
  // a socket file found there is a dead instance's and is replaced. False (error says
  // why) when it cannot listen.
  bool Listen(const std::string& path, std::string* error = nullptr);
  // Stops listening (the close sequence has begun) and removes the socket file.
  void Close() { server_.close(); }

  // The connections being served now.
  int Peers() const { return peers_; }

 private:
  void Accept();
  void Serve(QLocalSocket* peer);
  void PeerGone();

  std::function<std::string()> status_;
  std::function<void()> show_;
  QLocalServer server_;
  int peers_ = 0;
  bool answered_ = false;  // an answer was made since the connections were last all gone
};

}  // namespace hw
