#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/net.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zel::net {
namespace {

struct NetFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(startup()); }
    void TearDown() override { cleanup(); }

    // A connected loopback TCP pair on an ephemeral port.
    void connectPair(Socket& client, Socket& server) {
        Socket listener = tcp_socket();
        ASSERT_TRUE(bind(listener, {kLoopbackAddress, 0}));
        ASSERT_TRUE(listen(listener, 2));
        Ipv4Endpoint at;
        ASSERT_TRUE(local_endpoint(listener, at));
        client = tcp_socket();
        ASSERT_TRUE(connect(client, at, 2000));
        server = accept(listener);
        ASSERT_TRUE(server.valid());
    }
};

TEST(NetAddress, ParseAndFormat) {
    uint32_t a = 0;
    EXPECT_TRUE(parse_ipv4("192.168.1.20", a));
    EXPECT_EQ(a, 0xC0A80114u);
    EXPECT_EQ(format_ipv4(a), "192.168.1.20");
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "1.2.3.0004"}) {
        EXPECT_FALSE(parse_ipv4(bad, a)) << bad;
    }
}

TEST_F(NetFixture, TcpTransfersAndReportsOrderlyClose) {
    Socket client, server;
    connectPair(client, server);
    ASSERT_TRUE(set_tcp_nodelay(client, true));
    ASSERT_TRUE(set_send_buffer(server, 65536));
    EXPECT_GT(send_buffer_size(server), 0);
    const std::string message(100000, 'z');
    std::thread sender([&] { EXPECT_TRUE(send_all(client, message.data(), message.size())); });
    std::string got(message.size(), '\0');
    size_t received = 0;
    EXPECT_EQ(receive_exact(server, got.data(), got.size(), received), IoStatus::Ok);
    sender.join();
    EXPECT_EQ(got, message);
    client.close();
    char byte;
    EXPECT_EQ(receive_some(server, &byte, 1, received), IoStatus::Closed);
}

TEST_F(NetFixture, WouldBlockAndTimeoutAreNotErrors) {
    Socket client, server;
    connectPair(client, server);
    char byte;
    size_t received = 0;
    ASSERT_TRUE(set_nonblocking(server, true));
    EXPECT_EQ(receive_some(server, &byte, 1, received), IoStatus::WouldBlock);
    ASSERT_TRUE(set_nonblocking(server, false));
    ASSERT_TRUE(set_receive_timeout(server, 50));
    const IoStatus st = receive_some(server, &byte, 1, received);
    EXPECT_TRUE(st == IoStatus::Timeout || st == IoStatus::WouldBlock);
    EXPECT_EQ(wait_readable(server, 0), 0);
}

// A peer that stopped reading: with a send timeout the blocking send gives
// up instead of waiting for ever.
TEST_F(NetFixture, SendTimeoutEndsASendThePeerNeverTakes) {
    Socket client, server;
    connectPair(client, server);
    ASSERT_TRUE(set_send_timeout(server, 200));
    ASSERT_TRUE(set_keepalive(server, 5, 1, 5));
    EXPECT_TRUE(keepalive_enabled(server));
    EXPECT_FALSE(keepalive_enabled(client));
    const std::vector<uint8_t> chunk(65536);
    const auto start = std::chrono::steady_clock::now();
    IoStatus status = IoStatus::Ok;
    for (int i = 0; i < 2000 && status == IoStatus::Ok; ++i) {
        size_t sent = 0;
        status = send_some(server, chunk.data(), chunk.size(), sent);
    }
    EXPECT_NE(status, IoStatus::Ok) << "the sends never stopped";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(NetFixture, UdpDatagramsCarrySourceAndTruncation) {
    Socket receiver = udp_socket();
    ASSERT_TRUE(bind(receiver, {kLoopbackAddress, 0}));
    Ipv4Endpoint at;
    ASSERT_TRUE(local_endpoint(receiver, at));
    Socket sender = udp_socket();
    ASSERT_TRUE(set_ip_tos(sender, 0xB8));
    ASSERT_TRUE(set_nonblocking(sender, true));
    const std::string payload(300, 'p');
    ASSERT_EQ(send_to(sender, payload.data(), payload.size(), at), IoStatus::Ok);
    ASSERT_EQ(send_to(sender, "hi", 2, at), IoStatus::Ok);
    Ipv4Endpoint senderAt;
    ASSERT_TRUE(local_endpoint(sender, senderAt));  // bound implicitly by the send

    ASSERT_EQ(wait_readable(receiver, 2000), 1);
    char buffer[64];
    size_t got = 0;
    bool truncated = false;
    Ipv4Endpoint from;
    ASSERT_EQ(receive_from(receiver, buffer, sizeof buffer, got, from, &truncated), IoStatus::Ok);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(got, sizeof buffer);
    EXPECT_EQ(from.port, senderAt.port);
    ASSERT_EQ(wait_readable(receiver, 2000), 1);
    ASSERT_EQ(receive_from(receiver, buffer, sizeof buffer, got, from, &truncated), IoStatus::Ok);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(std::string(buffer, got), "hi");
    ASSERT_TRUE(set_nonblocking(receiver, true));
    EXPECT_EQ(receive_from(receiver, buffer, sizeof buffer, got, from), IoStatus::WouldBlock);
}

TEST_F(NetFixture, SecondListenerOnTheSamePortIsRefused) {
    Socket first = tcp_socket();
    ASSERT_TRUE(bind(first, {kAnyAddress, 0}));
    ASSERT_TRUE(listen(first, 2));
    Ipv4Endpoint at;
    ASSERT_TRUE(local_endpoint(first, at));
    Socket second = tcp_socket();
    EXPECT_FALSE(bind(second, {kAnyAddress, at.port}) && listen(second, 2));
}

// A child started the careless way, taking along every handle or descriptor
// that allows it (as a console host or a launched application may be); ends
// with the object.
class InheritingChild {
  public:
    InheritingChild() {
        auto program = executable_path().parent_path() / "zel_test_child";
#ifdef _WIN32
        program += ".exe";
        std::wstring line = L"\"" + program.wstring() + L"\" sleep";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi)) {
            ::CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
#else
        const std::string path = program.string();
        // Until exec, a forked child holds every descriptor; the pipe ends
        // (read gives 0) when the exec has closed what it closes.
        int execed[2];
        if (::pipe2(execed, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(path.c_str(), path.c_str(), "sleep", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(execed[1]);
        char byte;
        while (::read(execed[0], &byte, 1) < 0) {
        }
        ::close(execed[0]);
#endif
    }
    ~InheritingChild() {
#ifdef _WIN32
        if (process_ == nullptr) return;
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
        ::CloseHandle(process_);
#else
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
#endif
    }
    bool started() const {
#ifdef _WIN32
        return process_ != nullptr;
#else
        return pid_ > 0;
#endif
    }

  private:
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
#endif
};

// Once this program closes its listener, the port is free again although a
// child started meanwhile took along whatever it could: no socket of ours is
// inheritable (neither a listener nor an accepted connection).
TEST_F(NetFixture, AChildTakesNoSocketAlong) {
    Socket listener = tcp_socket();
    ASSERT_TRUE(allow_rebind_while_lingering(listener));
    ASSERT_TRUE(bind(listener, {kLoopbackAddress, 0}));
    ASSERT_TRUE(listen(listener, 2));
    Ipv4Endpoint at;
    ASSERT_TRUE(local_endpoint(listener, at));
    Socket client = tcp_socket();
    ASSERT_TRUE(connect(client, at, 2000));
    Socket server = accept(listener);
    ASSERT_TRUE(server.valid());
    {
        InheritingChild child;
        ASSERT_TRUE(child.started());
        listener.close();
        // As a restarted engine does: its old connection may still be open.
        Socket again = tcp_socket();
        ASSERT_TRUE(allow_rebind_while_lingering(again));
        EXPECT_TRUE(bind(again, at) && listen(again, 2)) << "the child holds the listener";
        // The accepted connection ends for its peer when we close it.
        server.close();
        ASSERT_EQ(wait_readable(client, 2000), 1) << "the child holds the accepted connection";
        char byte;
        size_t got = 0;
        EXPECT_EQ(receive_some(client, &byte, 1, got), IoStatus::Closed);
    }
}

// A restarted listener gets its port back although the connection it closed
// lingers, and a second live listener is still refused.
TEST_F(NetFixture, RebindWhileLingeringStillRefusesASecondListener) {
    Socket first = tcp_socket();
    ASSERT_TRUE(allow_rebind_while_lingering(first));
    ASSERT_TRUE(bind(first, {kLoopbackAddress, 0}));
    ASSERT_TRUE(listen(first, 2));
    Ipv4Endpoint at;
    ASSERT_TRUE(local_endpoint(first, at));
    Socket second = tcp_socket();
    ASSERT_TRUE(allow_rebind_while_lingering(second));
    EXPECT_FALSE(bind(second, at) && listen(second, 2));

    Socket client = tcp_socket();
    ASSERT_TRUE(connect(client, at, 2000));
    Socket server = accept(first);
    ASSERT_TRUE(server.valid());
    server.close();  // the side that closes first keeps TIME_WAIT
    char byte;
    size_t received = 0;
    ASSERT_TRUE(set_receive_timeout(client, 2000));
    EXPECT_EQ(receive_some(client, &byte, 1, received), IoStatus::Closed);
    client.close();
    first.close();

    Socket restarted = tcp_socket();
    ASSERT_TRUE(allow_rebind_while_lingering(restarted));
    EXPECT_TRUE(bind(restarted, at) && listen(restarted, 2));
}

}  // namespace
}  // namespace zel::net
