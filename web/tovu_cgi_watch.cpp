/*
 * tovu_cgi_watch.cpp - the request watch and the bounds it keeps, so that
 * slow clients cannot shut others out of the web server: the time a
 * connection has to complete a request's headers (the header deadline), and
 * then its body (the body deadline); the size of the connection table, the
 * room made in it for a new connection when it is full, and the share of it
 * that one client address may hold.
 *
 * The library closes a connection only when it has been idle for its
 * time-out, and every byte that arrives starts that time again: a client
 * that sends one byte every few seconds would hold its connection for good,
 * and enough such clients fill the table.  So every request has deadlines of
 * its own, which no byte moves: its headers must be in within the header
 * time of the connection's opening (or of the answer to its previous
 * request), and its body within the body time of its headers.  The library
 * tells the notices here on its one thread; a small watch thread sleeps
 * until the earliest deadline and shuts the socket of each connection past
 * it, which the library then sees as closed by the client and ends as it
 * ends any other.  The watch serves nothing itself.
 *
 * A full table takes no new connection: the library stops taking them, and
 * they wait in the kernel's queue of the listening socket.  While the table
 * is full the watch looks at that queue, and for each connection waiting
 * there it closes the request that has waited longest for its headers or
 * its body, so that a newcomer gets in however the table was filled.  A
 * request being answered is never closed for room.
 *
 * The table is sized from the process's descriptor limit, raised at the
 * start when it is low, so that a crowd of short-lived connections waits for
 * room rather than for the operator; the share per address leaves room for
 * an office of browsers behind one address, or a reverse proxy.
 */
#include "tovu_cgi_internal.h"
#include "tovu_cgi_testing.h"
#include "tovu_message.h"

#include <assert.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/* the watch looks again no sooner than this after its last look, so that a
   crowd of deadlines costs a few sweeps a second, not one each */
const std::chrono::milliseconds kSweepGap(100);
/* and this often while the table is full, for connections queued behind it */
const std::chrono::milliseconds kFullGap(20);

/* at most this many waiting requests are closed in one look to make room for
   connections queued at the listening socket: the queue's length also counts
   connections that the share of their address turns away once taken, which
   need no room */
const size_t kEvictMax = 64;

/* time-outs and table set by a test; 0: the service's own */
std::atomic<unsigned> s_idleSecSet{0};
std::atomic<unsigned> s_headerMsSet{0};
std::atomic<unsigned> s_bodyMsSet{0};
std::atomic<unsigned> s_tableSet{0};

/* what a connection waits for */
enum class Wait {
    Headers,   /* a request's headers */
    Body,      /* the rest of a request's body, its headers in */
    None,      /* nothing from its client: its request is answered, or it was shut */
};

/* one connection as the watch knows it */
struct Watched {
    int fd = -1;
    Wait wait = Wait::Headers;
    bool shut = false;             /* shut by the watch, not yet closed by the library */
    Clock::time_point since;       /* its request began to be waited for */
    Clock::time_point deadline;    /* by which what it waits for must be in */
};

/* connections waiting in the kernel's queue of the listening socket; 0 when
   it cannot be told */
size_t queuedAt(int listenFd)
{
    struct tcp_info info;
    socklen_t len = sizeof info;
    if (getsockopt(listenFd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
        len >= offsetof(struct tcp_info, tcpi_unacked) + sizeof info.tcpi_unacked)
        return info.tcpi_unacked;   // of a listening socket: its accept queue
    struct pollfd p = {listenFd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) ? 1 : 0;
}

class RequestWatch {
public:
    /* starts the watch thread; false when it cannot be had */
    bool start(const TovuCgiBounds &bounds) TOVU_EXCLUDES(m_mutex)
    {
        // one watch at a time, as there is one server
        if (m_thread.joinable())
            stop();
        {
            TovuMutexLock lock(m_mutex);
            m_stop = false;
            m_headerTime = std::chrono::milliseconds(bounds.headerMs);
            m_bodyTime = std::chrono::milliseconds(bounds.bodyMs);
            m_table = bounds.connections;
            m_listenFd = -1;
            m_closing = 0;
            m_conns.clear();
        }
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    /* ends the watch thread, if it runs; after the library's server has stopped */
    void stop() TOVU_EXCLUDES(m_mutex)
    {
        {
            TovuMutexLock lock(m_mutex);
            m_stop = true;
            m_listenFd = -1;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        TovuMutexLock lock(m_mutex);
        m_conns.clear();
    }

    /* the server's listening socket, -1 before the library closes it */
    void listening(int fd) TOVU_EXCLUDES(m_mutex)
    {
        TovuMutexLock lock(m_mutex);
        m_listenFd = fd;
    }

    void opened(struct MHD_Connection *conn, int fd) TOVU_EXCLUDES(m_mutex)
    {
        TovuMutexLock lock(m_mutex);
        Watched &w = m_conns[conn];
        w.fd = fd;
        waitForHeaders(w);
        // a full table is watched for connections queued behind it
        if (m_conns.size() >= m_table)
            wakeBy(Clock::now() + kFullGap);
    }

    void headersIn(struct MHD_Connection *conn) TOVU_EXCLUDES(m_mutex)
    {
        TovuMutexLock lock(m_mutex);
        auto it = m_conns.find(conn);
        if (it == m_conns.end() || it->second.shut)
            return;
        Watched &w = it->second;
        assert(w.fd >= 0);   // a waiting connection has a valid descriptor
        w.wait = Wait::Body;
        w.deadline = Clock::now() + m_bodyTime;
        wakeBy(w.deadline);
    }

    void bodyIn(struct MHD_Connection *conn) TOVU_EXCLUDES(m_mutex)
    {
        TovuMutexLock lock(m_mutex);
        auto it = m_conns.find(conn);
        if (it != m_conns.end())
            it->second.wait = Wait::None;
    }

    void answered(struct MHD_Connection *conn) TOVU_EXCLUDES(m_mutex)
    {
        TovuMutexLock lock(m_mutex);
        auto it = m_conns.find(conn);
        if (it != m_conns.end() && !it->second.shut)
            waitForHeaders(it->second);
    }

    /* the library closes the socket after this: the watch never shuts a
       descriptor that may already belong to someone else */
    void closed(struct MHD_Connection *conn) TOVU_EXCLUDES(m_mutex)
    {
        TovuMutexLock lock(m_mutex);
        auto it = m_conns.find(conn);
        if (it == m_conns.end())
            return;
        if (it->second.shut)
            --m_closing;
        m_conns.erase(it);
    }

private:
    void waitForHeaders(Watched &w) TOVU_REQUIRES(m_mutex)
    {
        assert(w.fd >= 0);   // a waiting connection has a valid descriptor
        w.wait = Wait::Headers;
        w.since = Clock::now();
        w.deadline = w.since + m_headerTime;
        wakeBy(w.deadline);
    }

    /* the watch looks by then at the latest */
    void wakeBy(Clock::time_point when) TOVU_REQUIRES(m_mutex)
    {
        if (when < m_nextLook) {
            m_nextLook = when;
            m_wake.notify_all();
        }
    }

    /* the library ends a shut connection as closed by its client */
    void shut(Watched &w) TOVU_REQUIRES(m_mutex)
    {
        assert(w.wait != Wait::None && w.fd >= 0);   // only a waiting connection is shut
        shutdown(w.fd, SHUT_RDWR);
        w.wait = Wait::None;
        w.shut = true;
        ++m_closing;
    }

    /* With the table full, the library takes no new connection: they wait in
       the kernel's queue.  For each one queued beyond the places already
       being freed, the request that has waited longest for its headers or
       its body is closed. */
    void makeRoom() TOVU_REQUIRES(m_mutex)
    {
        if (m_listenFd < 0 || m_conns.size() < m_table)
            return;
        size_t queued = queuedAt(m_listenFd);
        if (queued <= m_closing)
            return;
        size_t want = std::min(queued - m_closing, kEvictMax);
        std::vector<Watched *> waiting;
        waiting.reserve(m_conns.size());
        for (auto &item : m_conns)
            if (item.second.wait != Wait::None)
                waiting.push_back(&item.second);
        want = std::min(want, waiting.size());
        auto older = [](const Watched *a, const Watched *b) { return a->since < b->since; };
        std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(want),
                          waiting.end(), older);
        for (size_t i = 0; i < want; ++i)
            shut(*waiting[i]);
    }

    void run() TOVU_EXCLUDES(m_mutex)
    {
        TovuUniqueLock lock(m_mutex);
        while (!m_stop) {
            Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto &item : m_conns) {
                Watched &w = item.second;
                if (w.wait == Wait::None)
                    continue;
                if (w.deadline <= now)
                    shut(w);
                else
                    next = std::min(next, w.deadline);
            }
            makeRoom();
            Clock::time_point earliest = now + kSweepGap;
            if (m_conns.size() >= m_table) {
                earliest = now + kFullGap;
                next = std::min(next, earliest);
            }
            m_nextLook = next == Clock::time_point::max() ? next : std::max(next, earliest);
            if (m_nextLook == Clock::time_point::max())
                lock.wait(m_wake);
            else
                lock.waitUntil(m_wake, m_nextLook);
        }
    }

    TovuMutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<struct MHD_Connection *, Watched> m_conns TOVU_GUARDED_BY(m_mutex);
    std::chrono::milliseconds m_headerTime TOVU_GUARDED_BY(m_mutex){0};
    std::chrono::milliseconds m_bodyTime TOVU_GUARDED_BY(m_mutex){0};
    size_t m_table TOVU_GUARDED_BY(m_mutex) = 0;     /* the library's table of connections */
    int m_listenFd TOVU_GUARDED_BY(m_mutex) = -1;    /* the server's listening socket, -1: none */
    size_t m_closing TOVU_GUARDED_BY(m_mutex) = 0;   /* connections shut, not yet closed */
    bool m_stop TOVU_GUARDED_BY(m_mutex) = false;
    /* when the watch looks next; max: when woken */
    Clock::time_point m_nextLook TOVU_GUARDED_BY(m_mutex) = Clock::time_point::max();
    std::thread m_thread;  /* started and ended by the server's start and stop, one at a time */
};

/* never destroyed: no thread object is left to the program's exit */
RequestWatch &watch()
{
    static RequestWatch *w = new RequestWatch;
    return *w;
}

/* the soft descriptor limit, raised towards the wanted count when it is
   lower and the hard limit (or root) allows */
rlim_t descriptorLimit()
{
    const rlim_t wanted = TOVU_CGI_DESCRIPTORS_WANTED;
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return TOVU_CGI_DESCRIPTORS_KEPT * 2;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < wanted) {
        struct rlimit up = r;
        up.rlim_cur = wanted;
        if (up.rlim_max != RLIM_INFINITY && up.rlim_max < wanted)
            up.rlim_max = wanted;   // only root may; else the hard limit is as far as it goes
        if (setrlimit(RLIMIT_NOFILE, &up) != 0 && r.rlim_max != RLIM_INFINITY) {
            up.rlim_cur = r.rlim_max;
            up.rlim_max = r.rlim_max;
            setrlimit(RLIMIT_NOFILE, &up);
        }
        getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur;
}

} // namespace

TovuCgiBounds tovuCGIBounds(void)
{
    TovuCgiBounds b;
    unsigned idle = s_idleSecSet.load();
    unsigned header = s_headerMsSet.load();
    unsigned body = s_bodyMsSet.load();
    b.idleSec = idle ? idle : TOVU_CGI_IDLE_TIMEOUT_SEC;
    b.headerMs = header ? header : TOVU_CGI_HEADER_TIMEOUT_SEC * 1000u;
    b.bodyMs = body ? body : TOVU_CGI_BODY_TIMEOUT_SEC * 1000u;
    rlim_t limit = descriptorLimit();
    rlim_t room = limit > 2 * TOVU_CGI_DESCRIPTORS_KEPT ? limit - TOVU_CGI_DESCRIPTORS_KEPT : limit / 2;
    b.connections = static_cast<unsigned>(std::min<rlim_t>(room, TOVU_CGI_CONNECTIONS_MAX));
    if (unsigned table = s_tableSet.load())
        b.connections = std::min(b.connections, table);
    b.perAddress = std::min<unsigned>(TOVU_CGI_CONNECTIONS_PER_ADDRESS, b.connections);
    return b;
}

bool tovuCGIWatchStart(const TovuCgiBounds &bounds)
{
    if (watch().start(bounds))
        return true;
    tovu_message("the web server's watch of slow clients could not start: a client that "
                 "sends its request slowly holds its connection until it is idle for %u s",
                 bounds.idleSec);
    return false;
}

void tovuCGIWatchListening(int fd)
{
    watch().listening(fd);
}

void tovuCGIWatchStop(void)
{
    watch().stop();
}

void tovuCGIConnectionNotice(void *, struct MHD_Connection *connection, void **,
                             enum MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        watch().closed(connection);
        return;
    }
    const union MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info)
        watch().opened(connection, info->connect_fd);
}

void tovuCGIHeadersIn(struct MHD_Connection *connection)
{
    watch().headersIn(connection);
}

void tovuCGIBodyIn(struct MHD_Connection *connection)
{
    watch().bodyIn(connection);
}

void tovuCGIAnswered(struct MHD_Connection *connection)
{
    watch().answered(connection);
}

void _tovuCGISetTimeouts(unsigned idleSeconds, unsigned headerMilliseconds, unsigned bodyMilliseconds)
{
    s_idleSecSet = idleSeconds;
    s_headerMsSet = headerMilliseconds;
    s_bodyMsSet = bodyMilliseconds;
}

void _tovuCGISetTable(unsigned connections)
{
    s_tableSet = connections;
}
