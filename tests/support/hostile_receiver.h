/*
 * Plays a misbehaving HTTP receiver on TCP port 28000 of the given address, for tests of the
 * client's upload handling. The constructor binds and listens, then starts a thread running serve,
 * which accepts one connection at a time and passes it to handle. handle reads the request headers
 * with readHeaders and answers the two GET queries with fixed JSON through answer. It refuses
 * other requests with 403 and treats a network-test POST according to the chosen Upload mode
 * through readBody. The stop_ flag, set only by the destructor, is checked by the loops on that
 * thread, and uploadRead_ lets the test watch upload progress from its own thread.
 */
#pragma once

// A receiver API stand-in that answers /v1/info and /v1/capabilities like a
// receiver (any other request but the upload is refused with 403) and then
// mistreats the network test's upload: it reads it slowly,
// stops reading, answers with a huge or malformed body, or drops the
// connection. Portable sockets, so the Windows tests under Wine use it too.
// It serves one connection at a time on its own thread until destroyed.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "base/net.h"

namespace zel {

class HostileReceiver {
  public:
    // Chosen once per object; handle switches on it for every network-test POST it serves.
    enum class Upload { ReadSlowly, StopReading, HugeAnswer, MalformedAnswer, DropConnection };

    // The default pace, 2 << 20, is 2 MiB per second. The thread starts only when bind and listen
    // both succeed, and listening() reports that outcome.
    HostileReceiver(uint32_t address, Upload mode, size_t bytesPerSecond = 2 << 20)
        : mode_(mode), bytesPerSecond_(bytesPerSecond) {
        listener_ = net::tcp_socket();
        net::set_reuse_address(listener_, true);
        ok_ = net::bind(listener_, {address, 28000}) && net::listen(listener_, 8);
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ makes serve and the handling loops on its thread return at their next check;
    // join then waits for that.
    ~HostileReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    HostileReceiver(const HostileReceiver&) = delete;
    HostileReceiver& operator=(const HostileReceiver&) = delete;

    bool listening() const { return ok_; }
    // Atomic because the test reads it while the serving thread updates it.
    size_t uploadBytesRead() const { return uploadRead_; }

  private:
    void serve() {
        while (!stop_) {
            // The 50 ms wait keeps the loop coming back to the stop_ check when no client
            // connects.
            if (net::wait_readable(listener_, 50) <= 0) continue;
            net::Socket c = net::accept(listener_);
            if (!c.valid()) continue;
            // The 200 ms receive timeout keeps reads from blocking long between stop_ checks; the
            // 2 s send timeout bounds writes to a client that stopped reading.
            net::set_receive_timeout(c, 200);
            net::set_send_timeout(c, 2000);
            handle(c);
        }
    }

    // Reads up to the end of the headers; the body bytes read with them are
    // kept in *bodyStart.
    bool readHeaders(net::Socket& c, std::string& headers, std::string& bodyStart) {
        std::string data;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            // Checked before each receive, so headers that already arrived whole end the loop with
            // no further read.
            const size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                headers = data.substr(0, end);
                bodyStart = data.substr(end + 4);
                return true;
            }
            size_t got = 0;
            const net::IoStatus s = net::receive_some(c, buffer, sizeof buffer, got);
            if (s == net::IoStatus::Ok && got > 0) data.append(buffer, got);
            // A timeout or empty read falls through and the loop tries again until the 5 s
            // deadline; only a close or an error gives up at once.
            if (s == net::IoStatus::Closed || s == net::IoStatus::Error) return false;
        }
        return false;
    }

    static size_t contentLength(const std::string& headers) {
        std::string lower = headers;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char ch) { return char(std::tolower(static_cast<unsigned char>(ch))); });
        const size_t at = lower.find("content-length:");
        // 15 is the length of "content-length:", and stoull skips the spaces after it; a request
        // without the header counts as an empty body.
        return at == std::string::npos ? 0 : size_t(std::stoull(lower.substr(at + 15)));
    }

    // A nonzero declared replaces the body's size in Content-Length, so a caller can announce a
    // length the body does not have.
    void answer(net::Socket& c, const std::string& body, size_t declared = 0) {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(declared ? declared : body.size()) + "\r\n\r\n";
        net::send_all(c, head.data(), head.size());
        net::send_all(c, body.data(), body.size());
    }

    // Reads the body (limit bytes at most, paced when asked); the count read.
    size_t readBody(net::Socket& c, size_t already, size_t limit, bool paced) {
        size_t read = already;
        char buffer[16384];
        const auto start = std::chrono::steady_clock::now();
        // already counts the body bytes readHeaders took in, so a body that came whole with the
        // headers needs no receive here; each receive asks for at most the remaining limit.
        while (!stop_ && read < limit) {
            size_t got = 0;
            const net::IoStatus s =
                net::receive_some(c, buffer, std::min(sizeof buffer, limit - read), got);
            if (s == net::IoStatus::Closed || s == net::IoStatus::Error) break;
            read += got;
            uploadRead_ = read;
            // Paced reads sleep until the moment the bytes so far are due at bytesPerSecond_: at
            // the default 2 MiB/s, 1 MiB read is due 500000 µs after start, which holds a fast
            // client back to that rate.
            if (paced) {
                const auto due =
                    start + std::chrono::microseconds(uint64_t(read) * 1000000 / bytesPerSecond_);
                std::this_thread::sleep_until(due);
            }
        }
        return read;
    }

    void handle(net::Socket& c) {
        std::string headers, body;
        if (!readHeaders(c, headers, body)) return;
        // rfind at position 0 tests for a prefix; the trailing space keeps longer paths from
        // matching.
        if (headers.rfind("GET /v1/info ", 0) == 0) {
            answer(c, R"({"protocolVersion":2,"device":"Hostile TV"})");
            return;
        }
        if (headers.rfind("GET /v1/capabilities ", 0) == 0) {
            answer(c, R"({"device":"Hostile TV","network":{"transport":"ethernet"}})");
            return;
        }
        if (headers.rfind("POST /v1/network-test ", 0) != 0) {
            // Pairing and anything else: refused, as a receiver that wants its code typed.
            const std::string refusal = R"({"error":"pairing_requires_code"})";
            const std::string head =
                "HTTP/1.1 403 Forbidden\r\nContent-Length: " + std::to_string(refusal.size()) +
                "\r\n\r\n";
            net::send_all(c, head.data(), head.size());
            net::send_all(c, refusal.data(), refusal.size());
            return;
        }
        const size_t length = contentLength(headers);
        switch (mode_) {
            case Upload::ReadSlowly: {
                const size_t read = readBody(c, body.size(), length, true);
                answer(c, "{\"receivedBytes\":" + std::to_string(read) + "}");
                break;
            }
            case Upload::StopReading:
                // Takes at most 64 KiB, then keeps the connection open without reading or
                // answering until the object is destroyed, so the client's further writes find no
                // reader.
                readBody(c, body.size(), std::min<size_t>(length, 65536), false);
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                break;
            case Upload::HugeAnswer: {
                readBody(c, body.size(), length, false);
                // 64 MiB that never names the count.
                const std::string chunk(1 << 20, 'x');
                const std::string head =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(64 << 20) + "\r\n\r\n";
                net::send_all(c, head.data(), head.size());
                for (int i = 0; i < 64 && !stop_; ++i) {
                    if (!net::send_all(c, chunk.data(), chunk.size())) break;
                }
                break;
            }
            case Upload::MalformedAnswer:
                readBody(c, body.size(), length, false);
                answer(c, "receivedBytes = all of them\n");
                break;
            case Upload::DropConnection:
                // Reads at most 256 KiB, then returns with no answer.
                readBody(c, body.size(), std::min<size_t>(length, 256 << 10), false);
                break;  // closed without a word
        }
    }

    const Upload mode_;
    const size_t bytesPerSecond_;
    net::Socket listener_;
    bool ok_ = false;
    // Written by the destructor and read on the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<size_t> uploadRead_{0};
    std::thread thread_;
};

}  // namespace zel
