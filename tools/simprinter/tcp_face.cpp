/*
 * Carries bytes between loopback TCP clients and the printer model. start() sets up the listener
 * and a thread running acceptLoop(), which opens a model session per client and gives it a thread
 * in serve(). That thread feeds received bytes to the model while a second one sends the model's
 * output. stop() wakes the accept thread through a pipe and ends the connections by shutting down
 * their sockets. The connection list is guarded by mu_.
 */
#include "tcp_face.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krv::sim {

struct TcpFace::Connection {
  int fd = -1;
  SessionId session = 0;
  std::thread thread;
  std::atomic<bool> done{false};
};

TcpFace::TcpFace(PrinterModel& model) : model_(model) {}

TcpFace::~TcpFace() { stop(); }

bool TcpFace::start(const std::string& address, unsigned short port, std::string* error) {
  auto fail = [&](const std::string& what) {
    // The message is built first, because close() may change errno.
    if (error) *error = what + ": " + std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Any 127.x.x.x address passes, such as 127.0.0.2. No errno belongs to this refusal, so it does
  // not go through fail().
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
    if (error) *error = "not a loopback IPv4 address: " + address;
    return false;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return fail("bind " + address + ":" + std::to_string(port));
  if (listen(listenFd_, 16) < 0) return fail("listen");
  socklen_t len = sizeof sa;
  // After a bind to port 0, the port the system picked is read back here.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  if (pipe2(wakeFd_, O_CLOEXEC) < 0) return fail("pipe");
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void TcpFace::stop() {
  if (!acceptThread_.joinable()) return;
  stopping_ = true;
  char b = 1;
  (void)!write(wakeFd_[1], &b, 1);
  // Once this thread is joined no connection can be added, so the list swapped out below is
  // complete.
  acceptThread_.join();
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lk(mu_);
    all.swap(connections_);
  }
  for (auto& c : all) shutdown(c->fd, SHUT_RDWR);
  for (auto& c : all) c->thread.join();
  close(listenFd_);
  close(wakeFd_[0]);
  close(wakeFd_[1]);
  listenFd_ = wakeFd_[0] = wakeFd_[1] = -1;
}

void TcpFace::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->session = model_.openSession("tcp " + std::string(host) + ":" + std::to_string(ntohs(peer.sin_port)));
    Connection* raw = c.get();
    std::lock_guard<std::mutex> lk(mu_);
    // Join connections that have ended.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    connections_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

namespace {
// send() may take only part: if 300 of 1000 bytes go out, the next call starts at offset 300.
// MSG_NOSIGNAL turns a vanished peer into a false return instead of SIGPIPE.
bool sendAll(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

void TcpFace::serve(Connection* c) {
  std::thread writer([this, c] {
    for (;;) {
      std::string out = model_.waitOutput(c->session, Millis(200));
      if (!out.empty() && !sendAll(c->fd, out)) return;
      auto info = model_.session(c->session);
      if (!info) return;
      if (!info->open) return;  // undelivered delayed sends die with the connection
    }
  });
  char buf[65536];
  for (;;) {
    ssize_t n = read(c->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    model_.feed(c->session, buf, static_cast<std::size_t>(n));
  }
  // Closing the session wakes the writer from waitOutput() and makes its open check fail. The
  // descriptor is closed only after the join, so the writer cannot send on a number reused by
  // another connection. done comes last, because acceptLoop() joins this thread once it is set.
  model_.closeSession(c->session);
  writer.join();
  close(c->fd);
  c->done = true;
}

}  // namespace krv::sim
