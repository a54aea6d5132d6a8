/*
 * tovu_cgi_reqlog.cpp - the web request log `tovul_cgi.log` beside the
 * configuration file: one line per call of the intake while global "log" is
 * on ("/status" aside), with the time, the method, the path and the client.
 *
 * The log is bounded and kept by the rules of every log file
 * (tovu_log_file.h): once the file has passed TOVU_CGI_LOG_ROTATE_SIZE bytes
 * it becomes the newest of at most TOVU_CGI_LOG_ARCHIVES numbered archives
 * (`tovul_cgi-1.log` the oldest), and the oldest goes.  What a client sends
 * is escaped and cut, so that no client can forge a line or make one line
 * long.  Only the web thread writes it.
 */
#include "tovu_cgi_internal.h"
#include "tovu_cgi_util.h"
#include "tovu_document.h"
#include "tovu_write_all.h"
#include "tovu_log_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using tovucgi::eqNoCase;

namespace {

const char kLogExt[] = "_cgi";
const char kLogSuffix[] = ".log";
const char kLogTimeFormat[] = "%Y/%m/%d %H:%M:%S";
const char kStatusPath[] = "/status";
/* a method longer than this, as logged, is cut (the library lets any token through) */
const size_t kLogMethodMax = 32;

/* the log (archive 0) or one of its archives; empty when the name does not fit */
std::string logName(int archive)
{
    std::string ext = kLogExt;
    if (archive)
        ext += "-" + std::to_string(archive);
    ext += kLogSuffix;
    char path[sizeof g_tszfnConfig];
    tovuGetExPath(path, sizeof path, ext.c_str());
    return path;
}

} // namespace

std::string tovuCGILogSafe(const char *szText, size_t max)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szText ? szText : "");
         *p; ++p) {
        size_t need = *p >= 0x20 && *p < 0x7f && *p != '\\' ? 1 : 4;
        if (out.size() + need > max) {
            out += TOVU_CGI_LOG_CUT;
            break;
        }
        if (need == 1) {
            out += static_cast<char>(*p);
        } else {
            out += "\\x";
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
        }
    }
    return out;
}

void tovuCGILogRequest(struct MHD_Connection *connection, const char *method, const char *url)
{
    {
        TovuConfigLock lock;
        if (jsonGetInt(tovuGlobalItem("log")) == 0)
            return;
    }
    if (eqNoCase(url, kStatusPath))
        return;
    const union MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET)
        return;
    const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(info->client_addr);
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin->sin_addr, addr, sizeof addr);

    std::string path = logName(0);
    if (path.empty())
        return;
    tovu_log_rotate(path, [](int archive, std::string *name) {
        *name = logName(archive);
        return !name->empty();
    });

    time_t now = time(nullptr);
    struct tm tmNow;
    char when[100] = "";
    if (localtime_r(&now, &tmNow))
        strftime(when, sizeof when, kLogTimeFormat, &tmNow);
    std::string line = "[" + std::string(when) + "] " + tovuCGILogSafe(method, kLogMethodMax) +
                       " " + tovuCGILogSafe(url, TOVU_CGI_LOG_PATH_MAX) + " from " + addr + ":" +
                       std::to_string(ntohs(sin->sin_port)) + "\n";
    // the log names clients and what they asked for: for the owner's eyes
    // only
    int fd = tovu_log_open(path, O_NONBLOCK, nullptr);
    if (fd < 0)
        return;
    // (a fifo in the log's place must not hold the web thread: it opens
    // without waiting for a reader, or not at all)
    // one write per line; a full disk loses the line, nothing else
    tovu_write_all(fd, line.data(), line.size());
    close(fd);
}
