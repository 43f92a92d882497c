// The printer's TCP face: port 9100 on a loopback address, one model session
// per connection.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "printer_model.h"

namespace krv::sim {

class TcpFace {
 public:
  explicit TcpFace(PrinterModel& model);
  ~TcpFace();
  TcpFace(const TcpFace&) = delete;
  TcpFace& operator=(const TcpFace&) = delete;

  // Listens on address:port; port 0 picks a free one (see port()). Only
  // loopback addresses are accepted.
  bool start(const std::string& address = "127.0.0.1", unsigned short port = 9100, std::string* error = nullptr);
  unsigned short port() const { return port_; }
  // Closes the listener and every connection and joins their threads.
  void stop();

 private:
  struct Connection;
  void acceptLoop();
  void serve(Connection* c);

  PrinterModel& model_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  unsigned short port_ = 0;
  std::thread acceptThread_;
  std::mutex mu_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<bool> stopping_{false};
};

}  // namespace krv::sim
