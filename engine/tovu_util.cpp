// URL rules, address helpers, the version text and the engine's globals.
#include "tovu_address.h"
#include "tovu_compare.h"
#include "tovu_engine_internal.h"
#include "tovu_ifaddr.h"
#include "tovu_read_int.h"
#include "tovu_utf8.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

TOVU_GLOBAL g_cfg;
TOVU_CHAN_CTX *g_proc_channels = nullptr;

static int ascii_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// ASCII-only case folding, so the result does not depend on the locale. The loop stops at the
// first difference, or where both strings end together, since d is zero there and *a is null.
int tovu_strncasecmp(const char *a, const char *b, size_t n)
{
    for (; n > 0; a++, b++, n--) {
        int d = ascii_lower((unsigned char)*a) - ascii_lower((unsigned char)*b);
        if (d != 0 || !*a)
            return d;
    }
    return 0;
}

int tovu_strcasecmp(const char *a, const char *b)
{
    // (size_t)-1 leaves no practical length limit, so only a difference or the strings' ends stop
    // the compare.
    return tovu_strncasecmp(a, b, (size_t)-1);
}

static bool starts_with_nocase(const char *s, const char *prefix)
{
    return tovu_strncasecmp(s, prefix, strlen(prefix)) == 0;
}

static bool ends_with_nocase(const char *s, size_t len, const char *suffix)
{
    size_t n = strlen(suffix);
    // The len >= n test keeps s + len - n inside the string before the suffix is compared.
    return len >= n && tovu_strcasecmp(s + len - n, suffix) == 0;
}

int _is_url(const char *url)
{
    // Any scheme counts; only the "://" separator is looked for.
    return url && strstr(url, "://") != nullptr;
}

int _is_rtmp_url(const char *url)
{
    static const char *const prefixes[] = {"rtmp://",  "rtmpe://",  "rtmps://",
                                           "rtmpt://", "rtmpte://", "rtmpts://"};
    if (!url)
        return 0;
    for (const char *p : prefixes)
        if (starts_with_nocase(url, p))
            return 1;
    return 0;
}

int _is_rtp_url(const char *url)
{
    return url && starts_with_nocase(url, "rtp://");
}

int _is_realtime_url(const char *url)
{
    if (!url)
        return 0;
    size_t len = strlen(url);
    if (ends_with_nocase(url, len, ".sdp"))
        return 1;
    if (!_is_url(url))
        return 0;
    for (const char *p : {"ftp://", "sftp://", "http://", "https://"})
        if (starts_with_nocase(url, p))
            return 0;
    for (const char *s : {".m3u", ".m3u8", ".mpd"})
        if (ends_with_nocase(url, len, s))
            return 0;
    return 1;
}

const char *Inet_ntoa(unsigned long addr)
{
    struct in_addr in;
    // The mask keeps the low 32 bits where unsigned long is wider. inet_ntoa returns a static
    // buffer that the next call overwrites.
    in.s_addr = (in_addr_t)(addr & 0xffffffffUL);
    return inet_ntoa(in);
}

static char local_ip[TOVU_NB_LOCAL_IPS][100];
static char *local_ips[TOVU_NB_LOCAL_IPS];

char **tovu_fill_local_ips(const struct ifaddrs *list)
{
    // The pointer table is filled on the first call only. The same fixed buffers are rewritten by
    // every later call, so earlier results change with each call.
    if (!local_ips[0])
        for (int i = 0; i < TOVU_NB_LOCAL_IPS; i++)
            local_ips[i] = local_ip[i];
    int n = 0;
    for (const struct ifaddrs *ifa = list; ifa && n < TOVU_NB_LOCAL_IPS; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        const struct sockaddr_in *sin = (const struct sockaddr_in *)ifa->ifa_addr;
        const unsigned char *b = (const unsigned char *)&sin->sin_addr.s_addr;
        // Only IPv4 addresses are taken, skipping loopback 127.x.x.x and link-local 169.254.x.x,
        // and no more than TOVU_NB_LOCAL_IPS of them.
        if (b[0] == 127 || (b[0] == 169 && b[1] == 254))
            continue;
        inet_ntop(AF_INET, &sin->sin_addr, local_ip[n], sizeof local_ip[n]);
        n++;
    }
    return local_ips;
}

char **get_local_ips(void)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0 || !list)
        return tovu_fill_local_ips(nullptr);
    char **ips = tovu_fill_local_ips(list);
    freeifaddrs(list);
    return ips;
}

const char *get_local_ip(void)
{
    return get_local_ips()[0];
}

int tovu_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int tovu_parse_int(const char *p, int *out, const char **end)
{
    char *stop = nullptr;
    long v = strtol(p, &stop, 10);
    if (stop == p)
        return 0;
    if (end)
        *end = stop;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    // Returns 0 for no digits, 1 for an in-range value and 2 for a clamped one. Where long is
    // wider than int, "99999999999" stores INT_MAX and returns 2.
    return v > INT_MAX || v < INT_MIN ? 2 : 1;
}

int tovu_read_int(const char *p, int *out)
{
    // A clamped value also counts as read.
    return tovu_parse_int(p, out, nullptr) != 0;
}

size_t tovu_utf8_cut(const char *text, size_t len, size_t max)
{
    if (len <= max)
        return len;
    size_t n = max;
    // Backs up while text[n] is a continuation byte, so the cut falls at a character's start. For
    // "é" (C3 A9) with max 1, text[1] is A9, so n becomes 0. text[max] exists because len > max
    // here.
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
        n--;
    return n;
}

size_t tovu_utf8_char(const char *text, size_t n)
{
    // the well-formed sequences by their first byte: their length and the
    // range of their second byte (any later byte is 0x80 to 0xBF)
    static const struct {
        unsigned char first, last, len, lo, hi;
    } kSequences[] = {
        {0x00, 0x7F, 1, 0x00, 0x00},
        {0xC2, 0xDF, 2, 0x80, 0xBF},
        {0xE0, 0xE0, 3, 0xA0, 0xBF}, // no overlong form
        {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, // no surrogate
        {0xEE, 0xEF, 3, 0x80, 0xBF},
        {0xF0, 0xF0, 4, 0x90, 0xBF}, // no overlong form
        {0xF1, 0xF3, 4, 0x80, 0xBF},
        {0xF4, 0xF4, 4, 0x80, 0x8F}, // nothing above U+10FFFF
    };
    const unsigned char *s = (const unsigned char *)text;
    // Rows are matched by first byte. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no row and give 0.
    // E2 82 AC matches the E1 to EC row: 82 lies in 80 to BF and AC is a continuation byte, so the
    // result is 3.
    for (const auto &q : kSequences) {
        if (s[0] < q.first || s[0] > q.last)
            continue;
        if (q.len == 1)
            return 1;
        // The length test comes before s[1] is read, so a sequence cut short by n gives 0 without
        // reading past the n bytes.
        if (n < q.len || s[1] < q.lo || s[1] > q.hi)
            return 0;
        for (size_t i = 2; i < q.len; i++)
            if (s[i] < 0x80 || s[i] > 0xBF)
                return 0;
        return q.len;
    }
    return 0;
}

size_t tovu_utf8_valid_prefix(const char *text, size_t n)
{
    size_t i = 0, len;
    // Stops at the first malformed or cut-short sequence; the result is the byte length of the
    // longest well-formed prefix.
    while (i < n && (len = tovu_utf8_char(text + i, n - i)) != 0)
        i += len;
    return i;
}

static char version[100];

static void format_version(void)
{
    // The last part is printed as two hexadecimal digits.
    snprintf(version, sizeof version, "%d.%d.%d.%02x", 6, 5, 7, 27);
}

// Formatted once, also when the web thread and the main thread ask for it
// first at the same time.
const char *tovu_get_version(void)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, format_version);
    return version;
}

char *_utf8tolcs(const char *utf8, char *lcs, size_t sz)
{
    if (!utf8)
        return nullptr;
    // A null source gives null; a missing or empty buffer is returned as it was, unwritten.
    if (!lcs || sz == 0)
        return lcs;
    // cut at the buffer's limit, so that no multi-byte character is left
    // half-copied
    size_t n = tovu_utf8_cut(utf8, strlen(utf8), sz - 1);
    // n is at most sz - 1, which leaves room for the terminator.
    memcpy(lcs, utf8, n);
    lcs[n] = '\0';
    return lcs;
}

} // extern "C"
