// Who may use the metrics listener, as the settings say: open on loopback, a password
// anywhere else, HTTPS with both files; a listener that must not start says why and
// serves nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Exporters.h"
#include "platform/PasswordVerifier.h"
#include "tests/support/HttpTestClient.h"

namespace hw {
namespace {

// Checks the rules of access at two levels: the decision alone, over a table of settings, and then
// the running exporters. MetricsAccess turns settings into either filled access data or the text
// of a refusal. Exporters passes such a text on behind a prefix and stays down, or starts and
// demands the password. The window stub accepts posts and answers sends with -1, so the exporters
// run without a real window.
class NoWindow : public MessageTarget {
 public:
  bool Post(uint32_t, WPARAM, LPARAM) override { return true; }
  LRESULT Send(uint32_t, WPARAM, LPARAM) override { return -1; }
};

const std::string kNeedsPassword =
    "an address other than loopback needs a password; set webPassword (hostwarden --set webPassword=-), or listen on "
    "127.0.0.1";

TEST(MetricsAccessTest, LoopbackIsOpenAndAnyOtherAddressNeedsThePassword) {
  const std::string verifier = MakePasswordVerifier("pw", kPasswordMinIterations);
  struct Case {
    std::string listen, password, cert, key;
    std::string refusal;  // empty: it may start
  } cases[] = {
      {"127.0.0.1:9374", "", "", "", ""},
      {"127.3.4.5:9374", "", "", "", ""},
      {"[::1]:9374", "", "", "", ""},
      {"10.77.0.1:9374", "", "", "", "not listening on 10.77.0.1:9374: " + kNeedsPassword},
      {"0.0.0.0:9374", "", "", "", "not listening on 0.0.0.0:9374: " + kNeedsPassword},
      {"[::]:9374", "", "", "", "not listening on [::]:9374: " + kNeedsPassword},
      {"10.77.0.1:9374", verifier, "", "", ""},
      {"10.77.0.1:9374", "hunter2", "", "",
       "not listening on 10.77.0.1:9374: webPassword holds no password's stored form; set it again (hostwarden --set "
       "webPassword=-)"},
      {"127.0.0.1:9374", "", "/c.pem", "",
       "not listening on 127.0.0.1:9374: HTTPS needs both webCertFile and "
       "webKeyFile; set both, or neither"},
      {"127.0.0.1:9374", "", "", "/k.pem",
       "not listening on 127.0.0.1:9374: HTTPS needs both webCertFile and "
       "webKeyFile; set both, or neither"},
      {"127.0.0.1:9374", verifier, "/c.pem", "/k.pem", ""},
  };
  for (const Case& c : cases) {
    Settings s;
    s.metricsListen = c.listen;
    s.webPassword = c.password;
    s.webCertFile = c.cert;
    s.webKeyFile = c.key;
    HttpAccess access;
    std::string why;
    EXPECT_EQ(MetricsAccess(s, &access, &why), c.refusal.empty()) << c.listen << " " << why;
    // Compared on success too, where the text has to stay empty.
    EXPECT_EQ(why, c.refusal) << c.listen;
    if (c.refusal.empty()) {
      // The settings are handed over unchanged; an open loopback listener gets an empty verifier.
      EXPECT_EQ(access.passwordVerifier, c.password);
      EXPECT_EQ(access.certFile, c.cert);
      EXPECT_EQ(access.keyFile, c.key);
    }
  }
}

TEST(MetricsAccessTest, AListenerThatMustNotStartIsToldAndServesNothing) {
  NoWindow window;
  Settings s;
  s.metricsListen = "0.0.0.0:0";  // refused before anything is bound
  std::vector<std::string> told;
  {
    Exporters e(window, nullptr);
    e.Start(s, [&](const std::string& t) { told.push_back(t); });
    EXPECT_FALSE(e.Running());
  }
  ASSERT_EQ(told, std::vector<std::string>{"metrics: not listening on 0.0.0.0:0: " + kNeedsPassword});

  // On loopback with a password, the engine's listener asks for it on every path.
  const uint16_t port = [] {
    // Port 0 lets the system choose a free port. The probe is destroyed on return, which releases
    // the number for the exporters to listen on.
    HttpServer probe([](const HttpRequest&) { return HttpResponse{}; });
    EXPECT_TRUE(probe.Start("127.0.0.1:0"));
    return probe.Port();
  }();
  s.metricsListen = "127.0.0.1:" + std::to_string(port);
  // Loopback would be open without this; a password that is set counts there as well.
  s.webPassword = MakePasswordVerifier("pw", kPasswordMinIterations);
  told.clear();
  Exporters e(window, nullptr);
  e.Start(s, [&](const std::string& t) { told.push_back(t); });
  ASSERT_TRUE(e.Running());
  EXPECT_TRUE(told.empty());
  // Asked without credentials. Searching backwards from position 0 can match just the start of the
  // reply, so this compares the status line.
  for (const char* path : {"/metrics", "/", "/host/x"})
    EXPECT_EQ(test::Get(port, path).rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << path;
  e.Stop();
}

}  // namespace
}  // namespace hw
