/*
 * Serves canned HTTP replies on a loopback port from one background thread, which takes
 * connections one at a time: Serve accepts, Answer reads the request, looks up its path and
 * replies. Routes and counts are also reached from the caller's thread, so lock_ guards both maps.
 * A held connection stays open until the destructor has ended the thread.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

void SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE, which
    // would kill the test process.
    const ssize_t put = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

HttpServer::HttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left 0, so bind picks a free one and getsockname reads it back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("bind");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  // The flag is set before the join, and the join precedes the closes, so the thread no longer
  // uses listener_ or held_ by then.
  stopping_.store(true);
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  for (int fd : held_) ::close(fd);
}

std::string HttpServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::Set(const std::string& path, const Route& route) {
  std::lock_guard<std::mutex> guard(lock_);
  routes_[path] = route;
}

int HttpServer::Requests(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_[path];
}

int HttpServer::AllRequests() {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (const auto& [path, count] : requests_) n += count;
  return n;
}

void HttpServer::Serve() {
  while (!stopping_.load()) {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
  }
}

void HttpServer::Answer(int fd) {
  std::string request;
  char buffer[2048];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t space = request.find(' ');
  // For "GET /a HTTP/1.0" space is 3 and end is 6, giving the two characters "/a"; a request
  // without both spaces counts under the empty path.
  const std::size_t end = space == std::string::npos ? std::string::npos : request.find(' ', space + 1);
  const std::string path = end == std::string::npos ? "" : request.substr(space + 1, end - space - 1);
  Route route;
  route.status = 404;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the reply goes out, so a client that has its answer is already in Requests.
    ++requests_[path];
    const auto it = routes_.find(path);
    if (it != routes_.end()) route = it->second;
  }
  if (route.mode == Mode::kHold) {
    held_.push_back(fd);  // never answered; closed when the server goes
    return;
  }
  std::string head = "HTTP/1.0 " + std::to_string(route.status) + " Status\r\n";
  if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
  // A truncated body of 20 bytes is announced as 120.
  const std::size_t stated = route.body.size() + (route.mode == Mode::kTruncate ? 100 : 0);
  head += "Content-Length: " + std::to_string(stated) + "\r\nConnection: close\r\n\r\n";
  SendAll(fd, head + route.body);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace testsupport
