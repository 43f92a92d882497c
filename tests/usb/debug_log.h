// Collects Qt's debug output (the USB link's developer lines) for a test.
#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Diverts Qt's messages into a list for as long as an object lives, so a test can compare them
// line by line. The constructor registers the object in a static slot and then installs a static
// handler, which appends each message under the mutex and does not pass it on to the previous
// handler. Readers work on copies taken under the same mutex. There is one slot, so only one
// object may live at a time.
class DebugLog {
 public:
  DebugLog() {
    instance() = this;
    previous_ = qInstallMessageHandler(&DebugLog::handle);
  }
  ~DebugLog() {
    // Puts the old handler back before the slot is emptied.
    qInstallMessageHandler(previous_);
    instance() = nullptr;
  }
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.clear();
  }
  bool has(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Whether `wanted` occur as lines in this order (other lines may come between).
  bool inOrder(const std::vector<std::string>& wanted) const {
    const auto all = lines();
    auto at = all.begin();
    for (const std::string& w : wanted) {
      at = std::find(at, all.end(), w);
      if (at == all.end()) return false;
      // Steps past the match, so wanting {"a", "a"} needs two separate lines.
      ++at;
    }
    return true;
  }
  std::string text() const {
    std::string t;
    for (const std::string& l : lines()) t += "[" + l + "]\n";
    return t;
  }

 private:
  static DebugLog*& instance() {
    static DebugLog* current = nullptr;
    return current;
  }
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (DebugLog* log = instance()) {
      std::lock_guard<std::mutex> lk(log->mu_);
      log->lines_.push_back(message.toStdString());
    }
  }

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  QtMessageHandler previous_ = nullptr;
};
