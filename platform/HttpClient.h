#pragma once
// A plain HTTP/1.1 POST for the Alertmanager API: http:// only, one request per
// connection, every step bounded by a time-out, the answer's size bounded.
#include <cstdint>
#include <string>

namespace hw {

struct HttpUrl {
  std::string host;
  uint16_t port = 80;
  std::string path = "/";
};

// "http://HOST[:PORT][/PATH]"; false with the reason in *error for anything else.
bool ParseHttpUrl(const std::string& text, HttpUrl* url, std::string* error = nullptr);

// Posts body (as contentType) to url + path. Returns the HTTP status (200 ...), or -1
// when no answer came (the reason in *error).
int HttpPost(const HttpUrl& url, const std::string& path, const std::string& contentType, const std::string& body,
             uint32_t timeoutMs, std::string* error = nullptr);

}  // namespace hw
