#pragma once
// The Setup page's test mail runs on the engine's mail worker, behind any alert mails
// already queued, and its answer (WM_ACTION_DONE) may come long after the page is
// gone: an SMTP session waits up to 18 s for each reply. So the worker tells this
// relay, which the main window makes once and keeps as long as the engine runs; the
// relay hands each result to the page that sent that mail while the page exists, and
// drops it otherwise.
//
// Lifetime: the main window destroys the relay after Engine::Close, when the mail
// worker has ended. Should a test mail still be in the worker's hands when the relay
// goes, its message target is left behind, closed, for the worker's last post.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageTarget.h"
#include "qt/QtMessageTarget.h"

namespace hw {

class Engine;

// What the test mail needs, as it stands on the page.
struct TestMail {
  std::string server;
  uint16_t port = 25;
  std::string senderName;
  std::string senderAddress;
  uint8_t useLogin = 0;
  std::string userName;
  std::string password;
  uint8_t smtpSecurity = 0;  // as the settings' smtpSecurity
  std::string smtpCaFile;
  std::vector<std::string> recipients;  // at most 256 are sent
  std::string subject;                  // also the body
};

class TestMailRelay : public QObject, private MessageHandler {
  Q_OBJECT
 public:
  // code: 0 when the server accepted the mail, else the failure code 1, 2 or 3 of
  // WM_ACTION_DONE; reason: the server's (or the system's) text of a failure, when
  // there is one.
  using Done = std::function<void(int code, const QString& reason)>;

  explicit TestMailRelay(Engine& engine, QObject* parent = nullptr);
  ~TestMailRelay() override;

  // Queues the mail, high priority, its subject also its body. done runs on the window
  // thread while receiver exists. kPushQueued, or kPushQueueFull when the queue is full
  // or the engine has no mail worker running; then nothing will come.
  int Send(const TestMail& mail, QObject* receiver, Done done);
  // Test mails queued whose result has not come back yet.
  size_t pending() const { return waiting_.size(); }

 private:
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

  struct Waiting {
    QPointer<QObject> receiver;
    Done done;
  };

  Engine& engine_;
  std::unique_ptr<QtMessageTarget> target_;
  // In the order of the pushes: the one mail worker answers in that order.
  std::deque<Waiting> waiting_;
};

}  // namespace hw
