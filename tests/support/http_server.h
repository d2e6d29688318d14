// A small HTTP/1.0 server on 127.0.0.1 for the tests of what the program fetches: each path
// answers as a route says (a status and a body, a redirect, a body cut short of its stated
// length, or a connection held open without an answer), and every request is counted.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class HttpServer {
 public:
  enum class Mode { kAnswer, kTruncate, kHold };
  struct Route {
    int status = 200;
    std::string body;
    std::string location;  // a redirect's target
    Mode mode = Mode::kAnswer;
  };

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // http://127.0.0.1:PORT, without a slash at the end.
  std::string Base() const;
  void Set(const std::string& path, const Route& route);
  // Requests for path so far; any path not routed answers 404.
  int Requests(const std::string& path);
  int AllRequests();

 private:
  void Serve();
  void Answer(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace testsupport
