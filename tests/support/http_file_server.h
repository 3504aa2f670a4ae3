#pragma once
// A tiny HTTP/1.1 file server on an ephemeral 127.0.0.1 port, for tests that download over a
// real socket. It answers GET with the file under its root (404 otherwise), one request per
// connection, and stops with the object.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumenfold::testing {

class HttpFileServer {
public:
    explicit HttpFileServer(std::filesystem::path root);
    ~HttpFileServer();
    HttpFileServer(const HttpFileServer&) = delete;
    HttpFileServer& operator=(const HttpFileServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path` (which starts with '/').
    std::string url(const std::string& path) const;
    // Request targets in arrival order.
    std::vector<std::string> requested_paths() const;

private:
    void serve();
    void answer(int connection);

    std::filesystem::path root_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace lumenfold::testing
