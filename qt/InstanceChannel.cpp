#include "qt/InstanceChannel.h"

#include <QLocalSocket>
#include <QTimer>

#include "engine/InstanceSocket.h"

namespace hw {

namespace {

// A peer that has not sent its whole request by then is dropped.
constexpr int kRequestWaitMs = 5000;

}  // namespace

InstanceChannel::InstanceChannel(std::function<std::string()> status, std::function<void()> show, QObject* parent)
    : QObject(parent), status_(std::move(status)), show_(std::move(show)) {
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) Serve(peer);
  });
}

bool InstanceChannel::Listen(const std::string& path, std::string* error) {
  QString name = QString::fromStdString(path);
  QLocalServer::removeServer(name);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (server_.listen(name)) return true;
  if (error != nullptr) *error = path + ": " + server_.errorString().toStdString();
  return false;
}

void InstanceChannel::Serve(QLocalSocket* peer) {
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  auto* wait = new QTimer(peer);
  wait->setSingleShot(true);
  connect(wait, &QTimer::timeout, peer, [peer] {
    peer->abort();
    peer->deleteLater();
  });
  wait->start(kRequestWaitMs);
  connect(peer, &QLocalSocket::readyRead, this, [this, peer, wait] {
    if (peer->state() != QLocalSocket::ConnectedState) return;  // answered already
    if (!peer->canReadLine()) {
      if (peer->bytesAvailable() > static_cast<qint64>(kRequestLimit)) peer->disconnectFromServer();
      return;
    }
    wait->stop();
    QByteArray line = peer->readLine(static_cast<qint64>(kRequestLimit) + 1);
    std::string_view request(line.constData(), static_cast<size_t>(line.size()));
    if (request == kStatusRequest) {
      std::string text = status_();
      peer->write(text.data(), static_cast<qint64>(text.size()));
    } else if (request == kShowRequest && show_) {
      show_();
    }
    // Written out before the connection closes.
    peer->disconnectFromServer();
  });
}

}  // namespace hw
