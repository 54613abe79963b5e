/*
 * Packs text into a gzip stream piece by piece and unpacks a whole one in memory. The constructor
 * sets zlib up, Add feeds Run any number of times, and one Finish after the last Add writes the
 * trailer. Output is appended to the caller's string, and if the setup failed both calls do
 * nothing.
 */
#include "platform/Gzip.h"

#include <zlib.h>

namespace hw {

struct GzipStream::State {
  z_stream z{};
};

GzipStream::GzipStream() : state_(std::make_unique<State>()) {
  // Level 1: a scrape's text is very repetitive, so the fastest level already takes
  // it to a tenth, and the time stays with probing.
  ok_ = deflateInit2(&state_->z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipStream::~GzipStream() {
  if (ok_) deflateEnd(&state_->z);
}

// A full buffer means zlib may hold more output, so the loop goes round again; with Z_FINISH it
// runs until zlib reports the stream's end.
static void Run(z_stream& z, std::string_view data, int flush, std::string* out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  unsigned char buffer[16384];
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    int rc = deflate(&z, flush);
    out->append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) break;
  } while (z.avail_out == 0 || (flush == Z_FINISH));
}

void GzipStream::Add(std::string_view data, std::string* out) {
  if (ok_ && !data.empty()) Run(state_->z, data, Z_NO_FLUSH, out);
}

void GzipStream::Finish(std::string* out) {
  if (ok_) Run(state_->z, {}, Z_FINISH, out);
}

// On false, `out` may already hold the bytes unpacked before the data broke off.
bool Gunzip(std::string_view data, std::string* out) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  unsigned char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out->append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace hw
