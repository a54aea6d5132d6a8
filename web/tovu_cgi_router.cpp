/*
 * tovu_cgi_router.cpp - the web API router: for every request, the output
 * redirect (before any login), the login check by the "auth" cookie with the
 * login form and page, then the route table (which the intake and the guard
 * read too: what becomes of a POST's body, which requests change something):
 * status and runtime, the configuration upload, channel start/stop/preview,
 * the discovery answers, and the embedded files and configuration download
 * for everything else.
 *
 * It runs on the web server's single thread.  Answers are built whole in
 * strings and copied into the library's response; nothing a client sends is
 * written into a fixed buffer.
 */
#include "tovu_cgi_internal.h"
#include "tovu_cgi_util.h"
#include "tovu_document.h"
#include "tovu_cgi_json.h"
#include "tovu_decklink.h"
#include "tovu_ndi.h"
#include "tovu_config.h"
#include "tovu_helpers.h"
#include "tovu_channel.h"
#include "tovu_channel_log.h"
#include "tovu_utf8.h"
#include "tovu_message.h"
#include "tovu_read_int.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

using tovucgi::eqNoCase;
using tovucgi::startsNoCase;

namespace {

const char kHeaderConnection[] = "Connection";
const char kKeepAlive[] = "Keep-Alive";
const char kHeaderContentType[] = "Content-Type";
const char kTypeHtml[] = TOVU_TYPE_HTML;
const char kTypeJson[] = "application/json";
const char kHeaderLocation[] = "Location";
const char kHeaderSetCookie[] = "Set-Cookie";
const char kAuthPrefix[] = "auth=";
const char kLoginPath[] = "/login";
const char kChannelPath[] = "/channel";
const char kIndexPath[] = "/index.html";
const char kImportArg[] = "import";
const char kHomeLocation[] = "/";
const char kCookieSeparators[] = "&; ";
const char kTypeText[] = "text/plain";
const char kNotApplied[] = "the change was not applied: ";
const char kNotSaved[] = "the configuration could not be saved: ";

const char kLoginPage1[] = "<html>\n<head>\n<title>%s</title>\n</head>\n";
const char kLoginPage2[] =
    "<body>\n<div style=\"width: 100%; position: absolute; top: 30%; text-align: center\">\n";
const char kLoginPage3[] = "<h2>%s Login Authentication</h2>\n";
const char kLoginPage4[] =
    "<form action=\"login\" method=\"post\">\n <input type=\"password\" name=\"auth\" required>\n"
    " <input type=\"submit\" value=\"Login\">\n</form></div>\n</body>\n</html>";

const char kNotKept[] = "the change is in use but will not survive a restart: ";

typedef std::vector<std::pair<const char *, std::string>> Headers;


/* a response over a body, with its headers; null when the library refuses any part */
struct MHD_Response *makeResponse(const char *body, size_t len, enum MHD_ResponseMemoryMode mode,
                                  const Headers &headers)
{
    struct MHD_Response *r =
        MHD_create_response_from_buffer(len, const_cast<char *>(len ? body : ""), mode);
    if (!r)
        return nullptr;
    for (const auto &h : headers) {
        // the library drops an ordinary "Connection" header on HTTP/1.1; asked
        // this way it writes "Connection: Keep-Alive" itself, first
        if (h.first == kHeaderConnection && h.second == kKeepAlive) {
            tovuCGIKeepAlive(r);
            continue;
        }
        // an answer without its "Location" or "Set-Cookie" would mean something else
        bool required = h.first == kHeaderLocation || h.first == kHeaderSetCookie;
        if (MHD_add_response_header(r, h.first, h.second.c_str()) != MHD_YES && required) {
            MHD_destroy_response(r);
            return nullptr;
        }
    }
    return r;
}

int queueResponse(struct MHD_Connection *conn, unsigned status, struct MHD_Response *r)
{
    if (!r)
        return MHD_NO;
    int q = MHD_queue_response(conn, status, r);
    MHD_destroy_response(r);
    return q == MHD_YES ? MHD_YES : MHD_NO;
}

int answerCopy(struct MHD_Connection *conn, unsigned status, const std::string &body,
               const Headers &headers)
{
    return queueResponse(conn, status,
                         makeResponse(body.data(), body.size(), MHD_RESPMEM_MUST_COPY, headers));
}

int answerEmpty(struct MHD_Connection *conn, unsigned status, const Headers &headers = Headers())
{
    return queueResponse(conn, status, makeResponse("", 0, MHD_RESPMEM_PERSISTENT, headers));
}

/* the reason header of a refusal */
std::pair<const char *, std::string> reasonHeader(const std::string &reason)
{
    return {TOVU_CGI_REASON_HEADER, tovuCGIReasonValue(reason)};
}

/* an upload's refusal: the text as its body and its reason header */
int refuseUpload(struct MHD_Connection *conn, unsigned status, const std::string &text,
                 Headers headers = Headers())
{
    headers.insert(headers.begin(), {kHeaderContentType, kTypeText});
    headers.push_back(reasonHeader(text));
    return answerCopy(conn, status, text, headers);
}

/* the text of a global setting, copied out under the configuration lock */
std::string globalText(const char *key)
{
    TovuConfigLock lock;
    return jsonGetText(tovuGlobalItem(key));
}

/* compares in a time that depends only on the length of the offered text */
bool sameSecret(const std::string &offered, const std::string &secret)
{
    if (secret.empty())
        return offered.empty();
    volatile unsigned char diff = offered.size() != secret.size();
    for (size_t i = 0; i < offered.size(); ++i)
        diff = static_cast<unsigned char>(
            diff | (static_cast<unsigned char>(offered[i]) ^
                    static_cast<unsigned char>(secret[i % secret.size()])));
    return diff == 0;
}

bool isAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* the n bytes of s, each one keep refuses written as "%XX" */
std::string percentEncode(const char *s, size_t n, bool (*keep)(unsigned char))
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

/* a reason header keeps printable ASCII but its escape character */
bool keptInReason(unsigned char c)
{
    return c >= 0x20 && c < 0x7f && c != '%';
}

/* a cookie's value keeps only the characters no URL escapes */
bool keptInCookie(unsigned char c)
{
    return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/* true for a byte a "Set-Cookie" value cannot carry as it is */
bool unsafeInCookie(unsigned char c)
{
    return c <= 0x20 || c >= 0x7f || c == ';' || c == ',' || c == '"' || c == '\\';
}

/* whether the text is UTF-8 throughout, as JSON is */
bool isUtf8(const char *text)
{
    const size_t n = strlen(text);
    return tovu_utf8_valid_prefix(text, n) == n;
}

/* Why an upload's parsed document (of the text json) cannot be taken, or ""
   when it can: it must be an object (anything else would have no settings
   at all, the login password included), no text of it may hold U+0000
   (which would cut it short), and its access rules must read as written. */
std::string uploadProblem(const cJSON *doc, const char *json)
{
    if (!cJSON_IsObject(doc))
        return "the configuration is not a JSON object";
    const std::string cut = tovuConfigNulMember(json);
    if (!cut.empty())
        return cut + " holds the character U+0000, which no text of the configuration can hold";
    const std::vector<TovuSettingTypeProblem> types = tovuCGISettingTypeProblems(doc);
    if (!types.empty())
        return "the \"" + types[0].setting + "\" setting is not " +
               (types[0].setting == "global" ? "a JSON object" : "a text");
    const cJSON *acl = tovuDocGlobalItem(doc, "ipACL");
    if (!acl)
        return "";
    std::vector<TovuAclProblem> problems = tovuCGIAclProblems(jsonGetText(acl));
    if (problems.empty())
        return "";
    // the first few are enough to act on
    const size_t kNamedMax = 10;
    std::string text;
    for (size_t i = 0; i < problems.size() && i < kNamedMax; ++i)
        text += std::string(i ? "; " : "") + "the \"ipACL\" rule \"" + problems[i].rule +
                "\" cannot be read: " + problems[i].reason;
    if (problems.size() > kNamedMax)
        text += "; and " + std::to_string(problems.size() - kNamedMax) + " more such rules";
    return text;
}

/* why the access rules of an upload's document would refuse the client that
   sends it, or "" when they would not */
std::string senderShutOut(struct MHD_Connection *conn, const cJSON *doc)
{
    const union MHD_ConnectionInfo *info =
        MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return tovuCGIAclRefusesClient(jsonGetText(tovuDocGlobalItem(doc, "ipACL")),
                                   info ? info->client_addr : nullptr);
}

/* The number an upload names in its TOVU_CGI_VERSION_HEADER: false when it
   names none, and an empty *why unless the value is not a number */
bool namedVersion(struct MHD_Connection *conn, uint64_t *version, std::string *why)
{
    why->clear();
    const char *value =
        MHD_lookup_connection_value(conn, MHD_HEADER_KIND, TOVU_CGI_VERSION_HEADER);
    if (!value)
        return false;
    std::string text = value;
    bool digits = !text.empty() && text.size() <= 19 &&
                  text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
        *why = std::string("the \"" TOVU_CGI_VERSION_HEADER "\" header \"") +
               tovuCGILogSafe(value, 40) + "\" is not a document number";
        return true;
    }
    *version = strtoull(text.c_str(), nullptr, 10);
    return true;
}

/* the values of every "If-Match" line of a request, joined by commas as one
   field value (RFC 9110, 5.3); false when it sends none */
bool ifMatchField(struct MHD_Connection *conn, std::string *field)
{
    struct Joined {
        std::string text;
        bool any = false;
    } joined;
    MHD_get_connection_values(
        conn, MHD_HEADER_KIND,
        [](void *cls, enum MHD_ValueKind, const char *key, const char *value) -> enum MHD_Result {
            if (key && eqNoCase(key, TOVU_CGI_IF_MATCH_HEADER)) {
                Joined *j = static_cast<Joined *>(cls);
                if (j->any)
                    j->text += ',';
                j->text += value ? value : "";
                j->any = true;
            }
            return MHD_YES;
        },
        &joined);
    *field = joined.text;
    return joined.any;
}

/* Writes a printed document to its file; on failure prints so (on standard
   output, with the server's other messages), naming what asked for the save,
   and returns the cause (an errno value), else 0. */
int writeDocument(const TovuPrintedConfig &printed, const std::string &what)
{
    errno = 0;
    if (tovuWritePrintedConfig(printed) == 0)
        return 0;
    int err = errno ? errno : EIO;
    tovu_message("%s: the configuration could not be saved to %s: %s", what.c_str(),
                 printed.path.c_str(), strerror(err));
    return err;
}

/* the web server's settings that a change of needs a restart */
struct ServerSettings {
    int port = 0;
    bool ssl = false;
    std::string cert, key;

    void read() TOVU_REQUIRES(g_configMutex) { read(g_jsonConfig); }
    void read(const cJSON *doc)
    {
        port = jsonGetInt(tovuDocGlobalItem(doc, "httpPort"));
        ssl = jsonGetBool(tovuDocGlobalItem(doc, "sslEnable"));
        cert = jsonGetText(tovuDocGlobalItem(doc, "sslCert"));
        key = jsonGetText(tovuDocGlobalItem(doc, "sslKey"));
    }
    bool operator!=(const ServerSettings &o) const
    {
        return port != o.port || ssl != o.ssl || cert != o.cert || key != o.key;
    }
    bool httpsChanged(const ServerSettings &o) const
    {
        return ssl != o.ssl || cert != o.cert || key != o.key;
    }
};

/* Why the server could not serve what an upload's document asks for, or ""
   when it could: a port out of range or that cannot be bound, or HTTPS newly
   asked for (turned on, or other files) that cannot start. */
std::string serverProblem(const cJSON *doc, const ServerSettings &before)
{
    ServerSettings after;
    after.read(doc);
    std::string why = tovuCGIPortProblem(tovuDocHttpPort(doc));
    if (why.empty() && after.ssl && after.httpsChanged(before))
        why = tovuCGIHttpsProblem(after.cert, after.key);
    return why;
}

/* ---------------------------------------------------------------- route table */

} // namespace

struct TovuCgiRequest {
    struct MHD_Connection *conn;
    const char *path;
    char *post;
    const char *args;
};

namespace {

typedef TovuCgiRequest Request;

int routeIndex(const Request &q)
{
    return tovuCGIDownload(q.conn, kIndexPath, q.args) ? MHD_YES : MHD_NO;
}

int routeStatus(const Request &q)
{
    return tovuCGIStatus(q.conn) ? MHD_YES : MHD_NO;
}

int routeUpload(const Request &q)
{
    return tovuCGISetConfig(q.conn, q.post, q.args);
}

int routeRuntime(const Request &q)
{
    return tovuCGIRuntime(q.conn) ? MHD_YES : MHD_NO;
}

int routeDecklink(const Request &q)
{
    return tovuCGIDecklinkConfig(q.conn, q.args) ? MHD_YES : MHD_NO;
}

int routeNdi(const Request &q)
{
    return tovuCGINDIConfig(q.args, q.conn) ? MHD_YES : MHD_NO;
}

int routeChannel(const Request &q)
{
    // the number after "/channel": leading blanks and a sign allowed; none reads 0
    const char *digits = q.path + strlen(kChannelPath);
    int iChannel = 0;
    tovu_read_int(digits, &iChannel);
    return tovuCGIChannel(q.conn, iChannel, q.args, q.post);
}

int routeLogin(const Request &q)
{
    return tovuCGILogin(q.post, q.conn);
}

/* the embedded files and the configuration download */
int routeFile(const Request &q)
{
    return tovuCGIDownload(q.conn, q.path, q.args) ? MHD_YES : MHD_NO;
}

const size_t kUploadMax = TOVU_CGI_POST_SIZE - 1;
const size_t kLoginFormMax = TOVU_CGI_LOGIN_POST_SIZE - 1;

using M = TovuCgiMethod;
using B = TovuCgiBody;

/* tried in order; for a client logged in, the last row takes every path */
const TovuCgiRoute kRoutes[] = {
    // path              prefix method  login  body       bodyMax        changes answer
    {"/",                false, M::Any,  true,  B::None,   0,             false, routeIndex},
    {"/status",          false, M::Any,  true,  B::None,   0,             false, routeStatus},
    {"/config",          false, M::Post, true,  B::Upload, kUploadMax,    true,  routeUpload},
    {"/config",          false, M::Get,  true,  B::None,   0,             false, routeFile},
    {"/runtime",         false, M::Any,  true,  B::None,   0,             false, routeRuntime},
    {"/decklink_config", false, M::Any,  true,  B::None,   0,             false, routeDecklink},
    {"/ndi_config",      false, M::Any,  true,  B::None,   0,             false, routeNdi},
    {kChannelPath,       true,  M::Any,  true,  B::None,   0,             true,  routeChannel},
    {kLoginPath,         true,  M::Post, false, B::Form,   kLoginFormMax, true,  routeLogin},
    {kLoginPath,         true,  M::Get,  false, B::None,   0,             false, routeLogin},
    {"",                 true,  M::Any,  true,  B::None,   0,             false, routeFile},
};

/* the joined text of arguments or cookies, without its NUL and the room kept
   for one more character */
const size_t kJoinMax = TOVU_CGI_KV_SIZE - 2;

/* settings of the server changed by the last upload, for the server to act on */
std::atomic<bool> s_serverSettingsChanged{false};

void appendCut(std::string &out, const char *text)
{
    if (out.size() < kJoinMax)
        out.append(text, std::min(strlen(text), kJoinMax - out.size()));
}

} // namespace

/* ---------------------------------------------------------------- argument and cookie joiner */

enum MHD_Result mhdKeyValueIterator(void *cls, enum MHD_ValueKind, const char *key,
                                    const char *value)
{
    char *text = static_cast<char *>(cls);
    if (!text)
        return MHD_YES;
    std::string joined(text, strnlen(text, kJoinMax));
    if (!joined.empty())
        appendCut(joined, "&");
    appendCut(joined, key ? key : "");
    if (value) {
        appendCut(joined, "=");
        appendCut(joined, value);
    }
    memcpy(text, joined.c_str(), joined.size() + 1);
    return MHD_YES;
}

/* ---------------------------------------------------------------- server settings */

BOOL tovuCGITakeServerSettingsChanged(void)
{
    return s_serverSettingsChanged.exchange(false) ? TRUE : FALSE;
}

/* ---------------------------------------------------------------- channel answers */

std::string tovuCGIEntityTag(uint64_t version)
{
    return "\"" + std::to_string(version) + "\"";
}

TovuIfMatch tovuCGIEvalIfMatch(const std::string &field, const std::string &tag)
{
    const size_t n = field.size();
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < n && (field[i] == ' ' || field[i] == '\t'))
            ++i;
    };
    int stars = 0;
    int tags = 0;
    bool named = false;
    for (;;) {
        skipBlanks();
        if (i == n)
            break;
        if (field[i] == ',') {   // an empty element of the list
            ++i;
            continue;
        }
        if (field[i] == '*') {
            ++stars;
            ++i;
        } else {
            bool weak = field.compare(i, 2, "W/") == 0;
            if (weak)
                i += 2;
            if (i >= n || field[i] != '"')
                return TovuIfMatch::Unreadable;
            const size_t start = i++;
            while (i < n && field[i] != '"') {
                unsigned char c = static_cast<unsigned char>(field[i]);
                if (c < 0x21 || c == 0x7f)
                    return TovuIfMatch::Unreadable;
                ++i;
            }
            if (i >= n)
                return TovuIfMatch::Unreadable;
            ++i;
            ++tags;
            // the strong comparison: a weak tag never matches
            if (!weak && !tag.empty() && field.compare(start, i - start, tag) == 0)
                named = true;
        }
        skipBlanks();
        if (i < n && field[i] != ',')
            return TovuIfMatch::Unreadable;
    }
    if (stars > 0) {
        // "*" stands alone
        if (stars > 1 || tags > 0)
            return TovuIfMatch::Unreadable;
        return tag.empty() ? TovuIfMatch::Fails : TovuIfMatch::Holds;
    }
    if (tags == 0)
        return TovuIfMatch::Unreadable;
    return named ? TovuIfMatch::Holds : TovuIfMatch::Fails;
}

/* a refused start's answer names its code by the engine's fixed text; its
   reason header adds the cause the channel log got */
const char *tovuCGIStartBody(int code)
{
    return tovu_start_refusal_text(code);
}

std::string tovuCGIStartRefusal(int code, const std::string &cause)
{
    if (code == 0)
        return "";
    std::string text = tovuCGIStartBody(code);
    if (!cause.empty())
        text += (text.empty() ? "" : ": ") + cause;
    if (text.empty())
        text = "channel start refused (" + std::to_string(code) + ")";
    return text;
}

std::string tovuCGIReasonValue(const std::string &reason)
{
    size_t n = tovu_utf8_cut(reason.c_str(), reason.size(), TOVU_CGI_REASON_MAX);
    return percentEncode(reason.c_str(), n, keptInReason);
}

/* ---------------------------------------------------------------- redirect */

BOOL tovuCGIRedirectLocation(const char *szPath, std::string &location)
{
    TovuConfigLock lock;
    int count = tovuChannelCount();
    for (int i = 0; i < count; ++i) {
        const char *url = tovuChannelRedirectedUrl(i);
        if (!url)
            continue;
        const char *scheme = strstr(url, "://");
        if (!scheme)
            continue;
        const char *host = scheme + 3;
        const char *path = strchr(host, '/');
        if (!path || !eqNoCase(path, szPath))
            continue;
        // scheme and host as written, without a port of their own: a bracketed
        // IPv6 host keeps its colons
        const char *hostEnd = host;
        if (*hostEnd == '[') {
            const char *close = static_cast<const char *>(memchr(hostEnd, ']', path - hostEnd));
            if (close)
                hostEnd = close;
        }
        const char *colon = static_cast<const char *>(memchr(hostEnd, ':', path - hostEnd));
        const char *cut = colon ? colon : path;
        location.assign(url, cut);
        location += ":" + std::to_string(tovuChannelHttpPort(i));
        return TRUE;
    }
    return FALSE;
}

int tovuCGIRedirect(struct MHD_Connection *conn, const char *szPath)
{
    std::string location;
    if (!tovuCGIRedirectLocation(szPath, location))
        return -1;
    return answerEmpty(conn, MHD_HTTP_MOVED_PERMANENTLY, {{kHeaderLocation, location}});
}

/* ---------------------------------------------------------------- login */

std::string _urlDecode(const char *szText)
{
    std::string out;
    for (const char *p = szText; *p; ++p) {
        if (*p == '+') {
            out += ' ';
        } else if (*p == '%' && tovu_hex_digit(p[1]) >= 0 && tovu_hex_digit(p[2]) >= 0) {
            out += static_cast<char>(tovu_hex_digit(p[1]) * 16 + tovu_hex_digit(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string tovuCGICookieEncode(const char *szText)
{
    return percentEncode(szText, strlen(szText), keptInCookie);
}

BOOL tovuCGIAuth(const char *szCookie)
{
    std::string password = globalText("loginPass");
    if (password.empty())
        return TRUE;

    std::string offered;
    const char *p = szCookie ? szCookie : "";
    while (*p) {
        p += strspn(p, kCookieSeparators);
        size_t len = strcspn(p, kCookieSeparators);
        if (len >= strlen(kAuthPrefix) && strncmp(p, kAuthPrefix, strlen(kAuthPrefix)) == 0) {
            std::string value(p + strlen(kAuthPrefix), len - strlen(kAuthPrefix));
            offered = _urlDecode(value.c_str());
            break;
        }
        p += len;
    }
    return sameSecret(offered, password) ? TRUE : FALSE;
}

int tovuCGILogin(char *szPost, struct MHD_Connection *conn)
{
    Headers headers = {{kHeaderLocation, kHomeLocation}};
    if (szPost && *szPost) {
        const char *field = szPost + strspn(szPost, "&");
        std::string first(field, strcspn(field, "&"));
        if (first.compare(0, strlen(kAuthPrefix), kAuthPrefix) == 0) {
            std::string value = first.substr(strlen(kAuthPrefix));
            // a browser's form encoding leaves nothing a cookie cannot carry, and
            // the value is kept as posted; another client's raw bytes are
            // re-encoded, which the check decodes to the same password
            for (unsigned char c : value) {
                if (unsafeInCookie(c)) {
                    value = tovuCGICookieEncode(_urlDecode(value.c_str()).c_str());
                    break;
                }
            }
            headers.emplace_back(kHeaderSetCookie, kAuthPrefix + value);
        }
    }
    return answerEmpty(conn, MHD_HTTP_MOVED_PERMANENTLY, headers);
}

int tovuCGILoginPage(struct MHD_Connection *conn)
{
    std::string title = tovuAppTitle() ? tovuAppTitle() : "";
    std::string page;
    std::string head = kLoginPage1;
    page = head.replace(head.find("%s"), 2, title);
    page += kLoginPage2;
    std::string h2 = kLoginPage3;
    page += h2.replace(h2.find("%s"), 2, TOVU_PRODUCT_ABBR);
    page += kLoginPage4;
    return answerCopy(conn, MHD_HTTP_OK, page,
                      {{kHeaderConnection, kKeepAlive}, {kHeaderContentType, kTypeHtml}});
}

/* ---------------------------------------------------------------- configuration upload */

namespace {

/* Whether the copy an upload was made from is the document in use (number
   inUse), by its "If-Match" or its TOVU_CGI_VERSION_HEADER.  A copy that is
   not is refused whole (412 under "If-Match", 409 under the number): true,
   with the queued answer in *answer.  A condition or a number that cannot be
   read is left in *refusal. */
bool refusedAsStale(struct MHD_Connection *conn, uint64_t inUse, int *answer,
                    std::string *refusal) TOVU_REQUIRES(g_configMutex)
{
    const std::string inUseText = std::to_string(inUse);
    const std::string inUseTag = g_jsonConfig ? tovuCGIEntityTag(inUse) : std::string();
    std::string condition;
    if (ifMatchField(conn, &condition)) {
        TovuIfMatch holds = tovuCGIEvalIfMatch(condition, inUseTag);
        if (holds == TovuIfMatch::Unreadable) {
            *refusal = "the \"" TOVU_CGI_IF_MATCH_HEADER "\" header \"" +
                       tovuCGILogSafe(condition.c_str(), 40) +
                       "\" is neither \"*\" nor a list of entity tags (the tag of a document "
                       "is its number in double quotes, as its \"" TOVU_CGI_ETAG_HEADER
                       "\" gives it)";
        } else if (holds == TovuIfMatch::Fails) {
            // made from a copy that is not the document in use: taking it
            // would put back whatever was changed since that copy was loaded
            const std::string why =
                kNotApplied + std::string("the configuration was changed elsewhere since this "
                                          "copy was loaded (the one in use is ") +
                inUseTag + "); load it and make the change again";
            Headers headers = {{TOVU_CGI_VERSION_HEADER, inUseText}};
            if (!inUseTag.empty())
                headers.emplace_back(TOVU_CGI_ETAG_HEADER, inUseTag);
            *answer = refuseUpload(conn, MHD_HTTP_PRECONDITION_FAILED, why, headers);
            return true;
        }
    }
    uint64_t named = 0;
    std::string versionProblem;
    bool namesVersion = refusal->empty() && namedVersion(conn, &named, &versionProblem);
    if (!versionProblem.empty())
        *refusal = versionProblem;
    if (namesVersion && refusal->empty() && named != inUse) {
        // the same, told by the copy's number
        *answer = refuseUpload(conn, MHD_HTTP_CONFLICT,
                               kNotApplied + std::string("the configuration was changed elsewhere "
                                                         "since this copy was loaded (the copy is "
                                                         "number ") +
                                   std::to_string(named) + ", the one in use number " + inUseText +
                                   "); load the one in use and make the change again",
                               {{TOVU_CGI_VERSION_HEADER, inUseText}, {TOVU_CGI_ETAG_HEADER, inUseTag}});
        return true;
    }
    return false;
}

/* Why an upload's text cannot be taken, "" when it can: nested too deep, not
   JSON (*notJson then), a document of the wrong shape, one whose access
   rules shut its sender out, or one whose server settings cannot be served.
   *doc is the parsed document, null when there is none; the caller frees it. */
std::string uploadRefusal(struct MHD_Connection *conn, const char *szPost,
                          const ServerSettings &before, cJSON **doc, bool *notJson)
{
    if (tovuConfigTooDeep(szPost))
        return "the configuration nests more than " + std::to_string(TOVU_MAX_CONFIG_DEPTH) +
               " levels deep";
    if ((*notJson = !isUtf8(szPost) || !(*doc = tovuParseConfig(szPost))))
        return "the configuration is not JSON";
    std::string refusal = uploadProblem(*doc, szPost);
    if (refusal.empty())
        refusal = senderShutOut(conn, *doc);
    if (refusal.empty())
        refusal = serverProblem(*doc, before);
    return refusal;
}

/* Installs a taken document and saves it to its file; *body gets the text
   the file gets, unless for an import.  0 when it was saved, else the cause
   (an errno value), with the document in use (number inUse) back in place. */
int installAndSave(cJSON *doc, bool import, uint64_t inUse, std::string *body)
    TOVU_REQUIRES(g_configMutex)
{
    // in place, seen by nobody else until the answer (the lock is held), and
    // taken back when it cannot be saved
    cJSON *previous = tovuSwapConfig(doc);

    // the answer's body is the text the file gets
    TovuPrintedConfig printed;
    tovuPrintConfig(nullptr, &printed);
    int saveError = 0;
    if (!import) {
        if (printed.ready) {
            *body = printed.text;
        } else if (char *text = cJSON_Print(g_jsonConfig)) {
            *body = text;
            cJSON_free(text);
        } else {
            saveError = ENOMEM;
        }
    }
    if (!saveError)
        saveError = writeDocument(printed, import ? "configuration import" : "configuration upload");

    if (saveError) {
        // not stored, so not in use either: the previous document is back,
        // and the engine and the server never saw the new one
        cJSON_Delete(tovuRestoreConfig(previous, inUse));
        return saveError;
    }
    cJSON_Delete(previous);
    return 0;
}

/* Puts a saved document to use: the channels it no longer has stop, the
   engine takes its settings, and a change of the server's own settings is
   kept for the server to restart on. */
void applyUpload(int channelsBefore, const ServerSettings &before) TOVU_REQUIRES(g_configMutex)
{
    // channels the document no longer has would run on unseen, out of reach
    // of a stop request; their logs still get the stop, under the settings
    // they ran with
    for (int i = tovuChannelCount(); i < channelsBefore; ++i)
        tovuStopRemovedChannel(i);

    TovuEngineSettings settings;
    settings.read();
    TOVU_CONFIG cfg = settings.config();
    tovu_reset(&cfg);

    ServerSettings after;
    after.read();
    if (after != before)
        s_serverSettingsChanged = true;
}

/* the headers of the answer to a taken upload, which name the document now
   in use: for an import a redirect home, else the saved text's, with the
   login cookie when a password is set */
Headers takenHeaders(bool import) TOVU_REQUIRES(g_configMutex)
{
    const std::string version = std::to_string(tovuConfigVersion());
    const std::string tag = tovuCGIEntityTag(tovuConfigVersion());
    if (import)
        return {{kHeaderConnection, kKeepAlive},
                {kHeaderContentType, kTypeJson},
                {kHeaderLocation, kHomeLocation},
                {TOVU_CGI_VERSION_HEADER, version},
                {TOVU_CGI_ETAG_HEADER, tag}};
    Headers headers = {{TOVU_CGI_VERSION_HEADER, version}, {TOVU_CGI_ETAG_HEADER, tag}};
    std::string password = jsonGetText(tovuGlobalItem("loginPass"));
    if (!password.empty())
        headers.emplace_back(kHeaderSetCookie, kAuthPrefix + tovuCGICookieEncode(password.c_str()));
    headers.emplace_back(kHeaderConnection, kKeepAlive);
    headers.emplace_back(kHeaderContentType, kTypeJson);
    return headers;
}

} // namespace

int tovuCGISetConfig(struct MHD_Connection *conn, char *szPost, const char *szArgs)
{
    bool import = eqNoCase(szArgs ? szArgs : "", kImportArg);

    TovuCgiLock lock;
    // held until the answer is made: nobody sees the new document before it
    // is saved, nor after it has been taken back
    TovuConfigLock configLock;

    // the copy the upload was made from
    const uint64_t inUse = tovuConfigVersion();
    std::string refusal;
    int staleAnswer = MHD_NO;
    if (refusedAsStale(conn, inUse, &staleAnswer, &refusal)) {
        lock.unlock();
        return staleAnswer;
    }

    // the document it holds
    ServerSettings before;
    before.read();
    const int channelsBefore = tovuChannelCount();
    cJSON *doc = nullptr;
    bool notJson = false;
    if (refusal.empty())
        refusal = uploadRefusal(conn, szPost, before, &doc, &notJson);
    if (!refusal.empty()) {
        cJSON_Delete(doc);
        // a text that is not JSON has the bare 400 that scripts know; the
        // other refusals tell why in their body as well
        int r = notJson ? answerEmpty(conn, MHD_HTTP_BAD_REQUEST, {reasonHeader(kNotApplied + refusal)})
                        : refuseUpload(conn, MHD_HTTP_BAD_REQUEST, kNotApplied + refusal);
        lock.unlock();
        return r;
    }

    // its save, and then its use
    std::string body;
    int saveError = installAndSave(doc, import, inUse, &body);
    if (saveError) {
        lock.unlock();
        return refuseUpload(conn, MHD_HTTP_INTERNAL_SERVER_ERROR,
                            kNotApplied + std::string(kNotSaved) + strerror(saveError));
    }
    applyUpload(channelsBefore, before);

    Headers headers = takenHeaders(import);
    lock.unlock();
    if (import)
        return answerEmpty(conn, MHD_HTTP_MOVED_PERMANENTLY, headers);
    return answerCopy(conn, MHD_HTTP_OK, body, headers);
}

/* ---------------------------------------------------------------- channel requests */

int tovuCGIChannel(struct MHD_Connection *conn, int iChannel, const char *szArgs, char *)
{
    const char *action = szArgs ? szArgs : "";
    TovuCgiLock lock;
    // The document lock is held only while the document is read or changed:
    // the transcoder's start and the configuration file's write and sync run
    // without it, so that the supervision loop and the restart timers do not
    // wait for them. "/status" runs on this same web thread and takes
    // g_cgi_mutex too: it comes before or after a channel request, never
    // inside one. g_cgi_mutex stays held throughout and keeps the saves in
    // order.
    {
        TovuConfigLock configLock;
        const int count = tovuChannelCount();
        if (iChannel < 1 || iChannel > count)
            return answerEmpty(conn, MHD_HTTP_NOT_FOUND,
                               {reasonHeader("there is no channel " + std::to_string(iChannel) +
                                             ": the configuration has " + std::to_string(count) +
                                             (count == 1 ? " channel" : " channels"))});
    }

    int i = iChannel - 1;
    // sets the channel's "enable" and prints the document, under its lock; a
    // document whose "enable" changed takes a new number, so that a copy from
    // before it cannot put the old one back unawares
    auto setEnable = [i](BOOL on, TovuPrintedConfig *printed) {
        TovuConfigLock configLock;
        cJSON *channel = tovuChannelItem(i);
        const cJSON *was = jsonGetItem(channel, "enable");
        bool same = cJSON_IsBool(was) && (cJSON_IsTrue(was) != 0) == (on != FALSE);
        if (tovuSetMemberBool(channel, "enable", on) && !same)
            tovuConfigChanged();
        tovuPrintConfig(nullptr, printed);
    };
    TovuPrintedConfig printed;
    TovuStartResult started;
    int &r = started.code;
    int saveError = 0;
    if (eqNoCase(action, "start")) {
        if (tovuGetChannelState(i) == TOVU_STATE_IDLE) {
            started = tovuStartChannelResult(i);
            // started by the loop or a restart timer (neither takes
            // g_cgi_mutex) between the state read above and this start: as
            // if it had been running
            if (r == TOVU_ERR_BUSY && tovuGetChannelState(i) != TOVU_STATE_IDLE)
                started = TovuStartResult();
        }
        setEnable(TRUE, &printed);
        saveError = writeDocument(printed, "channel " + std::to_string(iChannel) + " start");
    } else if (eqNoCase(action, "stop")) {
        setEnable(FALSE, &printed);
        saveError = writeDocument(printed, "channel " + std::to_string(iChannel) + " stop");
        tovuStopChannel(i, tovuGetChannelState(i) == TOVU_STATE_STOPPING ? 1 : 0);
    } else if (eqNoCase(action, "preview")) {
        if (tovuGetChannelState(i) == TOVU_STATE_IDLE)
            tovuPreviewChannel(i);
    }

    // The body is the code's fixed text; the reason header tells the
    // refusal's cause first, then a save that failed: the channel's "enable"
    // is changed in memory all the same, and the start or stop has acted.
    std::string reason = tovuCGIStartRefusal(r, started.cause);
    if (saveError)
        reason += (reason.empty() ? "" : "; ") + std::string(kNotKept) + kNotSaved +
                  strerror(saveError);
    uint64_t version;
    {
        TovuConfigLock configLock;
        version = tovuConfigVersion();
    }
    Headers headers = {{kHeaderConnection, kKeepAlive}, {TOVU_CGI_VERSION_HEADER, std::to_string(version)},
                       {TOVU_CGI_ETAG_HEADER, tovuCGIEntityTag(version)}};
    if (!reason.empty())
        headers.push_back(reasonHeader(reason));
    return answerCopy(conn, r == 0 ? MHD_HTTP_OK : MHD_HTTP_BAD_REQUEST, tovuCGIStartBody(r), headers);
}

/* ---------------------------------------------------------------- the router */

int tovuCGI(struct MHD_Connection *conn, const char *szPath, char *szPost)
{
    const char *path = szPath ? szPath : "";
    char args[TOVU_CGI_KV_SIZE] = "";
    char cookies[TOVU_CGI_KV_SIZE] = "";
    MHD_get_connection_values(conn, MHD_GET_ARGUMENT_KIND, mhdKeyValueIterator, args);
    MHD_get_connection_values(conn, MHD_COOKIE_KIND, mhdKeyValueIterator, cookies);

    int r = tovuCGIRedirect(conn, path);
    if (r >= 0)
        return r;

    const bool loggedIn = tovuCGIAuth(cookies) != FALSE;
    Request q = {conn, path, szPost, args};
    // only a client not logged in can find no route
    const TovuCgiRoute *route = tovuCGIFindRoute(path, szPost != nullptr, loggedIn);
    return route ? route->answer(q) : tovuCGILoginPage(conn);
}

const TovuCgiRoute *tovuCGIFindRoute(const char *szPath, bool post, bool loggedIn)
{
    const char *path = szPath ? szPath : "";
    const TovuCgiMethod method = post ? TovuCgiMethod::Post : TovuCgiMethod::Get;
    for (const TovuCgiRoute &route : kRoutes) {
        if (route.login != loggedIn)
            continue;
        if (route.method != TovuCgiMethod::Any && route.method != method)
            continue;
        if (route.prefix ? startsNoCase(path, route.path) : eqNoCase(path, route.path))
            return &route;
    }
    return nullptr;
}
