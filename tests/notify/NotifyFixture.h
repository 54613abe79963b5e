#pragma once
// Small real parts for the notification tests: a temporary folder, recording screen
// interfaces, a message box that stays open until the test closes it, and a tone
// output that records (and may hold) every beep.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/HostRecord.h"
#include "core/ViewInterfaces.h"
#include "platform/MessageTarget.h"
#include "platform/ToneOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace hw::test {

using namespace std::chrono_literals;

// Local time is UTC in every test that formats a time.
inline void PinUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

inline std::time_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

inline uint32_t Address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

inline void SetLostRate(HostRecord& h, float rate) {
  h.lostRate = rate;
  std::snprintf(h.lostRateText, sizeof h.lostRateText, "%.2f%%", rate);
}

// A window that records what is posted to it, from any thread.
class RecordingTarget : public MessageTarget {
 public:
  struct Message {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
  };
  bool Post(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard lock(m);
    posted.push_back({message, wParam, lParam});
    return true;
  }
  LRESULT Send(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    Post(message, wParam, lParam);
    return 0;
  }
  std::vector<Message> Posted() {
    std::lock_guard lock(m);
    return posted;
  }
  size_t Count() {
    std::lock_guard lock(m);
    return posted.size();
  }
  std::mutex m;
  std::vector<Message> posted;
};

class RecordingEvents : public EventList {
 public:
  void AppendEvent(const EventRow& row) override { rows.push_back(row); }
  void ClearEvents() override { rows.clear(); }
  std::vector<EventRow> rows;
};

// Boxes stay open until Close; errors are recorded.
class RecordingMessages : public UserMessages {
 public:
  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    std::unique_lock lock(m);
    shown.push_back({caption, text});
    cv.notify_all();
    if (holdBoxes) cv.wait(lock, [&] { return closed >= shown.size() || !holdBoxes; });
  }
  void ReportError(const std::string& text) override {
    std::lock_guard lock(m);
    errors.push_back(text);
  }
  // Closes the box open now (the oldest one not closed).
  void Close() {
    std::lock_guard lock(m);
    ++closed;
    cv.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(m);
    holdBoxes = false;
    cv.notify_all();
  }
  size_t Shown() {
    std::lock_guard lock(m);
    return shown.size();
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(m);
    return errors;
  }
  struct Box {
    std::string caption, text;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Box> shown;
  std::vector<std::string> errors;
  size_t closed = 0;
  bool holdBoxes = true;
};

// Records every beep; while held, a beep does not end until Release.
class RecordingTone : public ToneOutput {
 public:
  void Beep(uint32_t hz, uint32_t ms) override {
    std::unique_lock lock(m);
    beeps.push_back({hz, ms});
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    lock.unlock();
    std::this_thread::sleep_for(100us);  // an unheld alarm still takes some time per tone
  }
  void Hold() {
    std::lock_guard lock(m);
    hold = true;
  }
  void Release() {
    std::lock_guard lock(m);
    hold = false;
    cv.notify_all();
  }
  size_t Count() {
    std::lock_guard lock(m);
    return beeps.size();
  }
  struct Tone {
    uint32_t hz, ms;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Tone> beeps;
  bool hold = false;
};

}  // namespace hw::test
