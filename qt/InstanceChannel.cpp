#include "qt/InstanceChannel.h"

#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/InstanceSocket.h"

namespace hw {

namespace {

// The answer goes to the socket a piece at a time, the next when the last has gone out,
// so that the socket's own buffer never holds more than this.
constexpr size_t kAnswerPiece = 64 * 1024;

// Ends a connection now, whatever it still holds.
void Drop(QLocalSocket* peer) {
  peer->abort();
  peer->deleteLater();
}

// The answer to one client and how much of it the socket has taken.
struct Answer {
  bool asked = false;  // the request came: what follows is no request
  std::string text;
  size_t handed = 0;
};

}  // namespace

InstanceChannel::InstanceChannel(std::function<std::string()> status, std::function<void()> show, QObject* parent)
    : QObject(parent), status_(std::move(status)), show_(std::move(show)) {
  connect(&server_, &QLocalServer::newConnection, this, [this] { Accept(); });
}

bool InstanceChannel::Listen(const std::string& path, std::string* error) {
  QString name = QString::fromStdString(path);
  QLocalServer::removeServer(name);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (server_.listen(name)) return true;
  if (error != nullptr) *error = path + ": " + server_.errorString().toStdString();
  return false;
}

void InstanceChannel::Accept() {
  while (QLocalSocket* peer = server_.nextPendingConnection()) {
    if (peers_ >= kInstancePeerLimit) {
      Drop(peer);
      continue;
    }
    ++peers_;
    // The server as the context: its own end takes its connections with it, and
    // does not count them.
    connect(peer, &QObject::destroyed, &server_, [this] { PeerGone(); });
    Serve(peer);
  }
}

void InstanceChannel::PeerGone() {
  --peers_;
  if (peers_ > 0 || !answered_) return;
  answered_ = false;
#if defined(__GLIBC__)
  // The answers were large blocks that the C library keeps for later use once freed;
  // after a burst of clients they would stay with the process.
  malloc_trim(0);
#endif
}

void InstanceChannel::Serve(QLocalSocket* peer) {
  // A client that sends more than a request gets no more of it buffered.
  peer->setReadBufferSize(static_cast<qint64>(kRequestLimit) + 1);
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  auto* wait = new QTimer(peer);
  wait->setSingleShot(true);
  connect(wait, &QTimer::timeout, peer, [peer] { Drop(peer); });
  wait->start(kRequestWaitMs);
  auto answer = std::make_shared<Answer>();
  // Hands the socket the next pieces while it holds less than one; once all is handed,
  // the answer's memory goes and the connection closes when the rest is out.
  auto handOn = [peer, answer] {
    if (peer->state() != QLocalSocket::ConnectedState) return;
    const std::string& text = answer->text;
    while (answer->handed < text.size() && peer->bytesToWrite() < static_cast<qint64>(kAnswerPiece)) {
      size_t n = std::min(kAnswerPiece, text.size() - answer->handed);
      qint64 written = peer->write(text.data() + answer->handed, static_cast<qint64>(n));
      if (written <= 0) {
        Drop(peer);
        return;
      }
      answer->handed += static_cast<size_t>(written);
    }
    if (answer->handed < text.size()) return;
    std::string().swap(answer->text);
    answer->handed = 0;
    peer->disconnectFromServer();
  };
  connect(peer, &QLocalSocket::bytesWritten, peer, [handOn, answer] {
    if (!answer->text.empty()) handOn();
  });
  connect(peer, &QLocalSocket::readyRead, this, [this, peer, wait, answer, handOn] {
    if (peer->state() != QLocalSocket::ConnectedState) return;
    if (answer->asked) {
      peer->skip(peer->bytesAvailable());
      return;
    }
    if (!peer->canReadLine()) {
      if (peer->bytesAvailable() > static_cast<qint64>(kRequestLimit)) Drop(peer);
      return;
    }
    // From the request on, the answer must be taken within its own time.
    answer->asked = true;
    wait->start(kAnswerWaitMs);
    QByteArray line = peer->readLine(static_cast<qint64>(kRequestLimit) + 1);
    std::string_view request(line.constData(), static_cast<size_t>(line.size()));
    if (request == kStatusRequest) {
      answer->text = status_();
      answered_ = true;
      if (!answer->text.empty()) {
        handOn();
        return;
      }
    } else if (request == kShowRequest && show_) {
      show_();
    }
    peer->disconnectFromServer();
  });
}

}  // namespace hw
