/*
 * Serves files from a root folder over HTTP on a loopback port the kernel chooses, from one
 * background thread started by the constructor. serve polls the listener every 50 ms so that the
 * stopping_ flag set by the destructor is seen promptly. It accepts one connection at a time and
 * hands it to answer, which reads the request head, records the target under mutex_ for
 * requested_paths, and replies with the file or an error status. Every reply ends with the
 * connection being closed.
 */
#include "tests/support/http_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace lumenfold::testing {
namespace {

// Caps the bytes read while waiting for the blank line that ends the request head; a head that
// reaches the cap is parsed as far as it got.
constexpr std::size_t kMaxRequestHead = 16 * 1024;

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed or zero-length send silently ends the reply; MSG_NOSIGNAL stops a closed peer
        // from raising SIGPIPE in the test process.
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string response(int status, const char* reason, const std::string& body) {
    std::ostringstream out;
    out << "HTTP/1.1 " << status << ' ' << reason << "\r\n"
        << "Content-Type: application/octet-stream\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << "Connection: close\r\n\r\n"
        << body;
    return out.str();
}

}  // namespace

HttpFileServer::HttpFileServer(std::filesystem::path root) : root_(std::move(root)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_ and port_ are set, because serve reads both.
    thread_ = std::thread([this] { serve(); });
}

HttpFileServer::~HttpFileServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string HttpFileServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<std::string> HttpFileServer::requested_paths() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpFileServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms timeout bounds how long the destructor's join waits after stopping_ is set.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void HttpFileServer::answer(int connection) {
    // Receive and send limits of 5 s stop a silent client from blocking the single serving thread
    // indefinitely.
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream request_line(head.substr(0, head.find("\r\n")));
    std::string method, target;
    // For example, "GET /a/b.bin HTTP/1.1" gives method "GET" and target "/a/b.bin".
    request_line >> method >> target;
    {
        std::lock_guard lock(mutex_);
        // Every target is recorded, including the ones rejected just below.
        requests_.push_back(target);
    }
    // Any ".." in the target is refused, so the path joined under root_ below cannot climb out of
    // it.
    if (method != "GET" || !target.starts_with('/') || target.find("..") != std::string::npos) {
        send_all(connection, response(400, "Bad Request", ""));
        return;
    }
    std::ifstream file(root_ / target.substr(1), std::ios::binary);
    // Directories also get 404, not only paths that fail to open.
    if (!file || std::filesystem::is_directory(root_ / target.substr(1))) {
        send_all(connection, response(404, "Not Found", "not found\n"));
        return;
    }
    send_all(connection, response(200, "OK", std::string(std::istreambuf_iterator<char>(file), {})));
}

}  // namespace lumenfold::testing
