// Slow clients against the real server: headers and bodies that trickle in
// are cut off at their times however slowly they come, the table is sized
// from the descriptor limit and a full one makes room for a newcomer by
// closing its longest waiter, crowds of tricklers from many addresses leave
// the operator served, and an office of browsers behind one address is
// served whole.
#include "fixtures/cgi_test_util.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

using namespace cgitest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// the server's time-outs for one test, the service's own again after it
struct Timeouts {
    Timeouts(unsigned idleSec, unsigned headerMs, unsigned bodyMs = 0)
    {
        _tovuCGISetTimeouts(idleSec, headerMs, bodyMs);
    }
    ~Timeouts() { _tovuCGISetTimeouts(0, 0, 0); }
};

// the server's table for one test, the service's own again after it
struct Table {
    explicit Table(unsigned connections) { _tovuCGISetTable(connections); }
    ~Table() { _tovuCGISetTable(0); }
};

const std::string kPassword = "pw";
const std::string kCookie = "Cookie: auth=" + kPassword + "\r\n";

// the head of a POST whose body is length bytes
std::string postHead(const std::string &target, size_t length, const std::string &headers = "")
{
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string doc(const std::string &global = "")
{
    return "{\"name\": \"t\", \"global\": {" + global + "}, \"channels\": []}";
}

// waits until the server closes fd (or the time runs out); the time it took
Clock::duration untilClosed(int fd, Clock::time_point since, int timeoutMs)
{
    auto end = Clock::now() + milliseconds(timeoutMs);
    while (Clock::now() < end && stillOpen(fd))
        std::this_thread::sleep_for(milliseconds(20));
    return Clock::now() - since;
}

const std::string kRequest = "GET /runtime HTTP/1.1\r\nHost: localhost\r\nX-Slow: " +
                             std::string(200, 'x') + "\r\n\r\n";

// sends kRequest into fd a byte every 100 ms until the server closes it (or
// the time runs out), then closes it; the time from since that it took
Clock::duration trickledUntilClosed(int fd, Clock::time_point since)
{
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (size_t i = 0; i < kRequest.size() && !stop; ++i) {
            if (!sendAll(fd, kRequest.substr(i, 1)))
                return;
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    Clock::duration took = untilClosed(fd, since, 5000);
    stop = true;
    sender.join();
    close(fd);
    return took;
}

// A browser as the server sees it: at most six kept-alive connections to
// the host, shared by all its tabs; a request takes an idle one, or opens
// one while there are fewer than six, or waits for one.
class Browser {
public:
    explicit Browser(const char *src) : m_src(src) {}
    ~Browser()
    {
        for (Conn &c : m_idle)
            close(c.fd);
    }

    // one GET; its status, -1 when it was not answered
    int get(const std::string &path)
    {
        Conn c = take();
        if (c.fd < 0)
            c.fd = connectFrom(m_src, kPort);
        bool closed = true;
        Reply r;
        auto ask = [&] {
            if (c.fd >= 0 && sendAll(c.fd, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"))
                r = tovuhttp::readAnswer(c.fd, &c.buf, 5000, &closed);
        };
        ask();
        // a kept-alive connection the server closed meanwhile is opened again
        // once, as a browser does
        if (r.status < 0 && c.reused) {
            close(c.fd);
            c = Conn();
            c.fd = connectFrom(m_src, kPort);
            ask();
        }
        give(c, r.status < 0 || closed);
        return r.status;
    }

private:
    struct Conn {
        int fd = -1;
        std::string buf;
        bool reused = false;
    };
    static const int kMax = 6;

    Conn take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_free.wait(lock, [&] { return !m_idle.empty() || m_open < kMax; });
        if (!m_idle.empty()) {
            Conn c = std::move(m_idle.back());
            m_idle.pop_back();
            c.reused = true;
            return c;
        }
        ++m_open;
        return Conn();
    }
    void give(Conn &c, bool drop)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (drop) {
            if (c.fd >= 0)
                close(c.fd);
            --m_open;
        } else {
            m_idle.push_back(std::move(c));
        }
        m_free.notify_one();
    }

    const char *m_src;
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::vector<Conn> m_idle;
    int m_open = 0;
};

// one tab's page: "/" and then every embedded file, three at a time; the
// number of requests not answered 200
int loadPage(Browser &browser)
{
    std::vector<std::string> paths;
    for (int i = 0; i < TOVU_CGI_FILES; ++i)
        paths.push_back(std::string("/") + g_cgiFiles[i].szFile);
    int failed = browser.get("/") == 200 ? 0 : 1;
    std::atomic<size_t> next{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> fetchers;
    for (int f = 0; f < 3; ++f)
        fetchers.emplace_back([&] {
            for (size_t i; (i = next++) < paths.size();)
                if (browser.get(paths[i]) != 200)
                    ++bad;
        });
    for (std::thread &t : fetchers)
        t.join();
    return failed + bad;
}

} // namespace

// A client that sends its request's headers a byte at a time is closed at
// the header time after it opened, though it never goes idle; and again at
// the header time after the answer to its previous request.  A client that
// sends its headers at once is answered, on the same connection too.
TEST_F(CgiServer, TricklingHeadersAreCutOff)
{
    const int kHeaderMs = 1000;
    Timeouts timeouts(30, kHeaderMs);
    install(doc());
    start();

    // from its opening
    {
        int fd = connectFrom("127.0.0.2", kPort);
        ASSERT_GE(fd, 0);
        Clock::duration took = trickledUntilClosed(fd, Clock::now());
        EXPECT_GE(took, milliseconds(kHeaderMs - 100));
        EXPECT_LT(took, milliseconds(kHeaderMs + 1000));
    }

    // from the answer to its previous request
    {
        int fd = connectFrom("127.0.0.2", kPort);
        ASSERT_GE(fd, 0);
        std::string buf;
        ASSERT_TRUE(sendAll(fd, kRequest));
        ASSERT_EQ(tovuhttp::readAnswer(fd, &buf, 3000).status, 200);
        // a second request in good time is answered on the same connection
        std::this_thread::sleep_for(milliseconds(kHeaderMs / 2));
        ASSERT_TRUE(sendAll(fd, kRequest));
        ASSERT_EQ(tovuhttp::readAnswer(fd, &buf, 3000).status, 200);
        Clock::duration took = trickledUntilClosed(fd, Clock::now());
        EXPECT_GE(took, milliseconds(kHeaderMs - 100));
        EXPECT_LT(took, milliseconds(kHeaderMs + 1000));
    }

    // a request whose headers are in is not cut off while its body comes
    // slowly, for longer than the header time in all
    const std::string body = doc("\"memo\": \"slow body\"");
    int fd = connectFrom("127.0.0.3", kPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "POST /config HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    for (size_t at = 0; at < body.size(); at += body.size() / 4 + 1) {
        std::this_thread::sleep_for(milliseconds(kHeaderMs / 2));
        ASSERT_TRUE(sendAll(fd, body.substr(at, body.size() / 4 + 1)));
    }
    EXPECT_EQ(parseAnswer(readAll(fd, 5000)).status, 200);
    close(fd);
}

// A request's body must be in within the body time of its headers, however
// slowly it trickles: an upload, the login form and a body that is let go
// are each closed then, though they never go idle.  The time counts from the
// headers: a request whose headers and then body each take most of their
// own time, longer than either in all, is answered.
TEST_F(CgiServer, TricklingBodiesAreCutOff)
{
    const int kHeaderMs = 2000, kBodyMs = 2000;
    Timeouts timeouts(30, kHeaderMs, kBodyMs);
    const std::string config = doc("\"loginPass\": \"" + kPassword + "\", \"memo\": \"in time\"");
    install(doc("\"loginPass\": \"" + kPassword + "\""));
    start();

    struct Case {
        const char *what;
        const char *src;
        const char *target;
        std::string headers;
        bool closed = false;
        Clock::duration took{};
    } cases[] = {
        {"an upload", "127.0.0.2", "/config", kCookie},
        {"the login form", "127.0.0.3", "/login", ""},
        {"a body let go", "127.0.0.4", "/config", ""},
    };
    std::vector<std::thread> senders;
    for (Case &c : cases)
        senders.emplace_back([&c] {
            int fd = connectFrom(c.src, kPort);
            if (fd < 0 || !sendAll(fd, postHead(c.target, 5000, c.headers)))
                return;
            auto headersIn = Clock::now();
            auto giveUp = headersIn + milliseconds(kBodyMs + 8000);
            while (Clock::now() < giveUp && stillOpen(fd)) {
                sendAll(fd, "x");
                std::this_thread::sleep_for(milliseconds(100));
            }
            c.closed = !stillOpen(fd);
            c.took = Clock::now() - headersIn;
            close(fd);
        });

    // in time, though longer than the body time from the opening
    int fd = connectFrom("127.0.0.5", kPort);
    ASSERT_GE(fd, 0);
    const std::string head = postHead("/config", config.size(), kCookie);
    const size_t headPiece = head.size() / 6 + 1, bodyPiece = config.size() / 4 + 1;
    for (size_t at = 0; at < head.size(); at += headPiece) {
        ASSERT_TRUE(sendAll(fd, head.substr(at, headPiece)));
        std::this_thread::sleep_for(milliseconds(kHeaderMs * 6 / 10 / 6));
    }
    for (size_t at = 0; at < config.size(); at += bodyPiece) {
        std::this_thread::sleep_for(milliseconds(kBodyMs * 6 / 10 / 4));
        ASSERT_TRUE(sendAll(fd, config.substr(at, bodyPiece)));
    }
    EXPECT_EQ(parseAnswer(readAll(fd, 5000)).status, 200);
    close(fd);

    for (std::thread &t : senders)
        t.join();
    for (const Case &c : cases) {
        EXPECT_TRUE(c.closed) << c.what;
        EXPECT_GE(c.took, milliseconds(kBodyMs - 100)) << c.what;
    }
}

// With the table full, a new connection gets in: for it the server closes
// the request that has waited longest for its headers or its body, counted
// from the opening of its connection or the answer to its previous request.
TEST_F(CgiServer, FullTableClosesTheLongestWaiter)
{
    const unsigned kTable = 8;
    Table table(kTable);
    Timeouts timeouts(60, 30000, 30000);
    install(doc());
    start();
    auto pause = [] { std::this_thread::sleep_for(milliseconds(50)); };

    // kept alive, answered after the others opened: it waits the least
    int kept = connectFrom("127.0.0.3", kPort);
    ASSERT_GE(kept, 0);
    pause();
    // its headers in, its body not: the longest waiter
    int body = connectFrom("127.0.0.2", kPort);
    ASSERT_GE(body, 0);
    ASSERT_TRUE(sendAll(body, postHead("/config", 5000) + "x"));
    std::vector<int> silent;
    for (unsigned i = 0; i < kTable - 3; ++i) {
        pause();
        silent.push_back(connectFrom("127.0.0.2", kPort));
        ASSERT_GE(silent.back(), 0);
    }
    pause();
    std::string buf;
    ASSERT_TRUE(sendAll(kept, "GET /runtime HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_EQ(tovuhttp::readAnswer(kept, &buf, 5000).status, 200);
    pause();
    int last = connectFrom("127.0.0.2", kPort);
    ASSERT_GE(last, 0);
    pause();

    // the table is full: the operator's request is answered all the same,
    // in place of the body that trickles
    EXPECT_EQ(get("/status", "", "127.0.0.1").status, 200);
    EXPECT_TRUE(waitUntil([&] { return !stillOpen(body); }, 5000));
    for (int fd : silent)
        EXPECT_TRUE(stillOpen(fd));
    EXPECT_TRUE(stillOpen(kept));
    EXPECT_TRUE(stillOpen(last));

    // full again: the silent connection opened first goes next
    int again = connectFrom("127.0.0.2", kPort);
    ASSERT_GE(again, 0);
    pause();
    EXPECT_EQ(get("/status", "", "127.0.0.1").status, 200);
    EXPECT_TRUE(waitUntil([&] { return !stillOpen(silent[0]); }, 5000));
    for (size_t i = 1; i < silent.size(); ++i)
        EXPECT_TRUE(stillOpen(silent[i])) << i;
    EXPECT_TRUE(stillOpen(kept));

    for (int fd : silent)
        close(fd);
    for (int fd : {kept, body, last, again})
        close(fd);
}

// The connection table is sized from the descriptor limit, which the start
// raises when it is low; one address's share is an office's, never more than
// the table.
TEST_F(CgiServer, TableSizedFromTheDescriptorLimit)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // the hard limit stays: raising it back may not be allowed even to root
    const rlim_t hard = saved.rlim_max;
    if (hard < static_cast<rlim_t>(TOVU_CGI_DESCRIPTORS_WANTED))
        GTEST_SKIP() << "the descriptor hard limit " << hard << " is below the "
                     << TOVU_CGI_DESCRIPTORS_WANTED << " the table is sized for";
    struct Case {
        rlim_t soft;
        rlim_t softAfter;
        unsigned table;
    } cases[] = {
        {1024, TOVU_CGI_DESCRIPTORS_WANTED, TOVU_CGI_CONNECTIONS_MAX},
        {TOVU_CGI_DESCRIPTORS_WANTED - 1, TOVU_CGI_DESCRIPTORS_WANTED, TOVU_CGI_CONNECTIONS_MAX},
        {hard, hard, TOVU_CGI_CONNECTIONS_MAX},
    };
    for (const Case &c : cases) {
        rlimit r{c.soft, hard};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
        TovuCgiBounds b = tovuCGIBounds();
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
        EXPECT_EQ(r.rlim_cur, c.softAfter) << c.soft;
        EXPECT_EQ(r.rlim_max, hard) << c.soft;
        EXPECT_EQ(b.connections, c.table) << c.soft;
        EXPECT_EQ(b.perAddress, static_cast<unsigned>(TOVU_CGI_CONNECTIONS_PER_ADDRESS));
        EXPECT_EQ(b.idleSec, static_cast<unsigned>(TOVU_CGI_IDLE_TIMEOUT_SEC));
        EXPECT_EQ(b.headerMs, TOVU_CGI_HEADER_TIMEOUT_SEC * 1000u);
        EXPECT_EQ(b.bodyMs, TOVU_CGI_BODY_TIMEOUT_SEC * 1000u);
    }
    // A hard limit of 600 that the process may not raise: the soft limit
    // goes up to it, and the table leaves the rest of the process its
    // descriptors.  In a child that is no longer root.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit r{500, 600};
        if (setrlimit(RLIMIT_NOFILE, &r) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        TovuCgiBounds b = tovuCGIBounds();
        getrlimit(RLIMIT_NOFILE, &r);
        bool ok = r.rlim_cur == 600 && r.rlim_max == 600 &&
                  b.connections == 600 - TOVU_CGI_DESCRIPTORS_KEPT &&
                  b.perAddress == TOVU_CGI_CONNECTIONS_PER_ADDRESS;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // the testing hook's time-outs, until it gives the service's back
    {
        Timeouts timeouts(3, 700, 900);
        Table table(10);
        TovuCgiBounds b = tovuCGIBounds();
        EXPECT_EQ(b.idleSec, 3u);
        EXPECT_EQ(b.headerMs, 700u);
        EXPECT_EQ(b.bodyMs, 900u);
        EXPECT_EQ(b.connections, 10u);
        EXPECT_EQ(b.perAddress, 10u);
    }
    EXPECT_EQ(tovuCGIBounds().headerMs, TOVU_CGI_HEADER_TIMEOUT_SEC * 1000u);
    EXPECT_EQ(tovuCGIBounds().connections, static_cast<unsigned>(TOVU_CGI_CONNECTIONS_MAX));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// An office behind one address: four browsers of four tabs each.  Every tab
// loads the page and its files, polls "/status" once a second, and loads
// the page again, through its browser's six kept-alive connections.  Every
// request is answered.
TEST_F(CgiServer, OfficeBehindOneAddressIsServedWhole)
{
    if (!roomForDescriptors(4096))
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << 4096;
    install(doc());
    start();
    const int kBrowsers = 4, kTabs = 4, kPolls = 4;
    std::atomic<int> failed{0}, polled{0};
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int b = 0; b < kBrowsers; ++b)
        browsers.push_back(std::make_unique<Browser>("127.0.0.5"));
    std::vector<std::thread> tabs;
    for (int b = 0; b < kBrowsers; ++b)
        for (int t = 0; t < kTabs; ++t)
            tabs.emplace_back([&, b] {
                Browser &browser = *browsers[b];
                failed += loadPage(browser);
                for (int i = 0; i < kPolls; ++i) {
                    if (browser.get("/status") == 200)
                        ++polled;
                    else
                        ++failed;
                    std::this_thread::sleep_for(milliseconds(1000));
                }
                failed += loadPage(browser);
            });
    for (std::thread &t : tabs)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(polled.load(), kBrowsers * kTabs * kPolls);
}

namespace {

// Clients that each open connections from their own address, send a head
// at once and then one byte of the rest every few seconds, opening again
// whatever the server closes; each thread drives the connections of a few
// addresses.
class Tricklers {
public:
    // addresses net + "1" and on, perAddress connections each
    Tricklers(const std::string &net, int addresses, int perAddress, milliseconds every,
              const std::string &head, const std::string &rest)
        : m_every(every), m_head(head), m_rest(rest)
    {
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < perAddress; ++i)
                m_conns.push_back({net + std::to_string(a + 1), -1, 0, Clock::now()});
        const size_t kThreads = 4;
        for (size_t t = 0; t < kThreads; ++t)
            m_threads.emplace_back([this, t, kThreads] { run(t, kThreads); });
    }
    ~Tricklers()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
        for (Conn &c : m_conns)
            if (c.fd >= 0)
                close(c.fd);
    }
    int open() const { return m_open; }
    int reopened() const { return m_reopened; }

private:
    struct Conn {
        std::string src;
        int fd;
        size_t sent;
        Clock::time_point next;
    };

    void run(size_t first, size_t step)
    {
        while (!m_stop) {
            auto now = Clock::now();
            for (size_t i = first; i < m_conns.size() && !m_stop; i += step) {
                Conn &c = m_conns[i];
                if (c.fd >= 0 && !stillOpen(c.fd)) {
                    close(c.fd);
                    c.fd = -1;
                    --m_open;
                    ++m_reopened;
                }
                if (c.fd < 0) {
                    c.fd = connectFrom(c.src.c_str(), kPort);
                    c.sent = 0;
                    // spread over the interval, as independent clients would be
                    c.next = now + milliseconds(static_cast<int>(i * 37 % m_every.count()));
                    if (c.fd >= 0) {
                        ++m_open;
                        sendAll(c.fd, m_head);
                    }
                    continue;
                }
                if (now >= c.next && c.sent < m_rest.size()) {
                    sendAll(c.fd, m_rest.substr(c.sent++, 1));
                    c.next = now + m_every;
                }
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

    milliseconds m_every;
    const std::string m_head, m_rest;
    std::vector<Conn> m_conns;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_open{0}, m_reopened{0};
};

class CgiServerE2E : public CgiServer {};

} // namespace

// 64 addresses of 16 connections each send one header byte every 9 s (about
// 110 bytes a second in all) and open again what the server closes, with
// the service's own time-outs.  For 20 s the operator's "/status" from
// another address is answered every time.  How long the slowest answer took
// is recorded and printed; tests/bench/slow_bodies.py gives the figures.
TEST_F(CgiServerE2E, TricklersFromManyAddressesShutNoOneOut)
{
    if (!roomForDescriptors(8192))
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << 8192;
    install(doc());
    start();
    const auto kRun = std::chrono::seconds(20);
    Tricklers crowd("127.0.3.", 64, 16, milliseconds(9000), "", kRequest);
    ASSERT_TRUE(waitUntil([&] { return crowd.open() >= 64 * 16 - 16; }, 10000)) << crowd.open();

    int asked = 0, unanswered = 0;
    Clock::duration slowest{};
    auto end = Clock::now() + kRun;
    while (Clock::now() < end) {
        auto begin = Clock::now();
        HttpAnswer r;
        int fd = connectFrom("127.0.0.1", kPort);
        std::string buf;
        if (fd >= 0 && sendAll(fd, "GET /status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"))
            r = tovuhttp::readAnswer(fd, &buf, 10000);
        if (fd >= 0)
            close(fd);
        Clock::duration took = Clock::now() - begin;
        slowest = std::max(slowest, took);
        ++asked;
        if (r.status != 200)
            ++unanswered;
        std::this_thread::sleep_for(milliseconds(250));
    }
    EXPECT_EQ(unanswered, 0) << "of " << asked;
    std::cout << "slowest \"/status\" of " << asked << ": "
              << std::chrono::duration_cast<milliseconds>(slowest).count() << " ms\n";
    // the server closed every trickler at least once, at the header time
    EXPECT_GE(crowd.reopened(), 64 * 16);
    RecordProperty("status_asked", asked);
    RecordProperty("slowest_status_ms",
                   static_cast<int>(std::chrono::duration_cast<milliseconds>(slowest).count()));
    RecordProperty("tricklers_closed", crowd.reopened());
}

// 64 addresses of 64 connections each, as many as the table holds, send a
// POST's headers without the login and then its body a byte every 2 s,
// opening again what the server closes, with the service's own time-outs.
// For 30 s an operator from another address asks for "/status" twice a
// second, each time on a new connection, and uploads the configuration
// twice: every "/status" is answered, and both uploads are taken.
TEST_F(CgiServerE2E, SlowBodiesFromManyAddressesShutNoOneOut)
{
    if (!roomForDescriptors(16384))
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << 16384;
    install(doc("\"loginPass\": \"" + kPassword + "\""));
    start();
    const int kAddresses = 64, kPerAddress = TOVU_CGI_CONNECTIONS_PER_ADDRESS;
    ASSERT_EQ(static_cast<int>(tovuCGIBounds().connections), kAddresses * kPerAddress);
    Tricklers crowd("127.0.4.", kAddresses, kPerAddress, milliseconds(2000),
                    postHead("/config", 5000), std::string(5000, 'x'));
    ASSERT_TRUE(waitUntil([&] { return crowd.open() >= kAddresses * kPerAddress; }, 20000))
        << crowd.open();
    // the server takes them from its queue
    std::this_thread::sleep_for(std::chrono::seconds(3));

    std::vector<int> latencies;   // ms, of the answered ones
    int asked = 0;
    std::vector<int> uploads;
    const auto kRun = std::chrono::seconds(30);
    auto begin = Clock::now();
    for (auto now = begin; now - begin < kRun; now = Clock::now()) {
        if (uploads.size() < 2 && now - begin > kRun * (uploads.size() + 1) / 3) {
            std::string memo = "operator " + std::to_string(uploads.size());
            uploads.push_back(post("/config",
                                   doc("\"loginPass\": \"" + kPassword + "\", \"memo\": \"" + memo + "\""),
                                   kCookie)
                                  .status);
            continue;
        }
        ++asked;
        if (get("/status").status == 200)
            latencies.push_back(static_cast<int>(
                std::chrono::duration_cast<milliseconds>(Clock::now() - now).count()));
        std::this_thread::sleep_for(milliseconds(500));
    }
    EXPECT_EQ(static_cast<int>(latencies.size()), asked);
    EXPECT_EQ(uploads, std::vector<int>({200, 200}));
    // the crowd's bodies were cut off, and their places given to others
    EXPECT_GE(crowd.reopened(), kAddresses * kPerAddress);

    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? -1 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
    };
    RecordProperty("status_asked", asked);
    RecordProperty("status_answered", static_cast<int>(latencies.size()));
    RecordProperty("status_p50_ms", at(0.5));
    RecordProperty("status_p99_ms", at(0.99));
    RecordProperty("status_max_ms", at(1.0));
    RecordProperty("crowd_closed", crowd.reopened());
}
