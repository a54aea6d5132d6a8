// Helpers of the web interface's JSON answers: fitting a library's text into
// a fixed field, JSON string escaping, and queueing the answer.
#include "tovu_cgi_json.h"
#include "tovu_utf8.h"
#include "tovu_helpers.h"

#include <microhttpd.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

const char kReplacementChar[] = "\\ufffd";

// The answer's headers, in the order they are sent, after
// "Connection: Keep-Alive" (see tovuCGIKeepAlive).
const struct {
    const char *name;
    const char *value;
} kAnswerHeaders[] = {
    {"Pragma", "no-cache"},
    {"Cache-Control", "no-cache"},
    {"Content-Type", "application/json"},
};


} // namespace

void tovuCopyText(char *dst, size_t size, const char *src)
{
    if (!dst || size == 0)
        return;
    // a character cut in two is left out whole
    size_t n = src ? tovu_utf8_cut(src, strlen(src), size - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

void tovuAppendJsonText(std::string &out, const char *text)
{
    if (text)
        tovuAppendJsonText(out, text, strlen(text));
}

void tovuAppendJsonText(std::string &out, const char *text, size_t size)
{
    if (!text)
        return;
    const unsigned char *s = (const unsigned char *)text;
    size_t n = strnlen(text, size);
    for (size_t i = 0; i < n;) {
        char esc[8];
        if (const char *e = tovuJsonEscape(s[i], esc)) {
            out += e;
            i++;
        } else {
            size_t len = tovu_utf8_char(text + i, n - i);
            if (len == 0) {
                out += kReplacementChar;
                i++;
            } else {
                out.append(text + i, len);
                i += len;
            }
        }
    }
}

void tovuCGIKeepAlive(struct MHD_Response *resp)
{
    MHD_set_response_options(resp, MHD_RF_SEND_KEEP_ALIVE_HEADER, MHD_RO_END);
}

int tovuCGIQueueJSON(struct MHD_Connection *conn, const std::string &body)
{
    struct MHD_Response *response = MHD_create_response_from_buffer(
        body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return 0;
    tovuCGIKeepAlive(response);
    for (const auto &h : kAnswerHeaders)
        MHD_add_response_header(response, h.name, h.value);
    enum MHD_Result queued = MHD_queue_response(conn, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued == MHD_YES ? 1 : 0;
}
