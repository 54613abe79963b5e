#pragma once
// Streaming gzip (zlib's deflate with the gzip wrapper), for answers that are too big
// to be held whole: each Add compresses what it is given and appends what zlib has
// ready, Finish ends the stream.
#include <memory>
#include <string>
#include <string_view>

namespace hw {

class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  bool ok() const { return ok_; }
  void Add(std::string_view data, std::string* out);
  void Finish(std::string* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ok_ = false;
};

// The whole of data, gunzipped; false for anything that is not one gzip stream (tests).
bool Gunzip(std::string_view data, std::string* out);

}  // namespace hw
