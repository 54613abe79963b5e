#pragma once
// The running instance's end of its local socket (app/InstanceSocket.h): it answers
// "status" with the live host table and passes "show" on to the desktop program. It
// runs on the window thread's event loop, the one thread that may read the host table.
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

 private:
  void Serve(QLocalSocket* peer);

  std::function<std::string()> status_;
  std::function<void()> show_;
  QLocalServer server_;
};

}  // namespace hw
