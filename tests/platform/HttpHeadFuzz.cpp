// Fuzz entry point for the metrics server's request head: no input may crash it, a GET
// is the only request it takes, and what it takes comes from the input; the password
// of its Authorization header is read from that header alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/HttpServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hw;
  const std::string head(reinterpret_cast<const char*>(data), size);
  HttpRequest request;
  const int refused = ParseHttpHead(head, &request);
  if (refused != 0 && refused != 400 && refused != 405) std::abort();
  if (refused == 0 && request.method != "GET") std::abort();
  if (request.target.size() > size || request.accept.size() > size || request.acceptEncoding.size() > size ||
      request.authorization.size() > size)
    std::abort();
  std::string password;
  if (BasicPassword(request.authorization, &password) && password.size() >= request.authorization.size()) std::abort();
  return 0;
}
