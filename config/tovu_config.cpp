// The configuration document: install and normalisation,
// channel validity, reading and saving the file.
#include "tovu_config.h"
#include "tovu_document.h"
#include "tovu_config_legacy.h"
#include "tovu_config_testing.h"
#include "tovu_helpers.h"
#include "tovu_channels.h"
#include "tovu_compare.h"
#include "tovu_message.h"
#include "tovu_open_regular.h"
#include "tovu_read_int.h"
#include "tovu_utf8.h"

#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

cJSON *g_jsonConfig = nullptr;
TCHAR g_tszfnConfig[1000] = "";
TovuRecursiveMutex g_configMutex;

namespace {

// a configuration file larger than this is refused rather than read whole
const long kMaxConfigFileSize = 64L * 1024 * 1024;

// moves object `from`'s member `key` into `to` under the name `as`
bool moveMember(cJSON *from, const char *key, cJSON *to, const char *as)
{
    cJSON *member = jsonGetItem(from, key);
    if (!member)
        return false;
    cJSON_DetachItemViaPointer(from, member);
    if (!cJSON_AddItemToObject(to, as, member))
        cJSON_Delete(member);
    return true;
}

// deletes the members of a list from position `keep` on, in one walk
void cutMembers(cJSON *list, int keep)
{
    cJSON *member = list ? list->child : nullptr;
    for (int i = 0; member && i < keep; i++)
        member = member->next;
    while (member) {
        cJSON *next = member->next;
        cJSON_Delete(cJSON_DetachItemViaPointer(list, member));
        member = next;
    }
}

void cutList(cJSON *list, int keep)
{
    if (cJSON_IsArray(list))
        cutMembers(list, keep);
}

void normaliseGlobal(cJSON *global)
{
    if (!cJSON_IsObject(global))
        return;
    if (!jsonGetItem(global, "log"))
        cJSON_AddNumberToObject(global, "log", 0);
    cJSON *port = jsonGetItem(global, "httpPort");
    if (!port)
        cJSON_AddNumberToObject(global, "httpPort", TOVU_DEFAULT_HTTP_PORT);
    else if (jsonGetInt(port) == 0)
        tovuSetMemberNumber(global, "httpPort", TOVU_DEFAULT_HTTP_PORT);
    if (!jsonGetItem(global, "autoRestart"))
        cJSON_AddNumberToObject(global, "autoRestart", 1);
}

void normaliseChannel(cJSON *channel)
{
    cJSON *input = jsonGetItem(channel, "input");
    cJSON *output = jsonGetItem(channel, "output");
    cutList(jsonGetItem(input, "sources"), TOVU_MAX_SOURCES);
    cutList(jsonGetItem(output, "targets"), TOVU_MAX_TARGETS);

    // older documents kept the filters and the stream map in the output
    if (!jsonGetItem(input, "filters") && !moveMember(output, "filters", input, "filters"))
        cJSON_AddItemToObject(input, "filters", cJSON_CreateArray());
    if (!jsonGetItem(input, "map") && !moveMember(input, "mapOptions", input, "map") &&
        !moveMember(output, "mapOptions", input, "map"))
        cJSON_AddItemToObject(input, "map", cJSON_CreateArray());
}

void normaliseChannels(cJSON *channels)
{
    // the walk goes over the member list whatever its type, so that no
    // reader can ever find a channel that was not checked
    if (!cJSON_IsArray(channels) && !cJSON_IsObject(channels))
        return;
    cJSON *channel = channels->child;
    while (channel) {
        cJSON *next = channel->next;
        if (!isChannelValid(channel)) {
            cJSON_Delete(cJSON_DetachItemViaPointer(channels, channel));
        } else {
            normaliseChannel(channel);
        }
        channel = next;
    }
    cutMembers(channels, TOVU_MAX_CHANNELS);
}

// A number as the printer writes it and the parser reads it back: with up to
// 15 digits wherever those read back close enough, so that 8079.999999999999
// is saved as 8080, and -1.7976931348623157e308 as a text that reads back as
// infinite. Whole numbers below 10^15 always come back as they are.
// Sets *gone when the number is saved as null (one that is not finite).
double asSavedNumber(double d, bool *gone)
{
    *gone = !std::isfinite(d);
    if (*gone || (d == trunc(d) && fabs(d) < 1e15 && !(d == 0 && std::signbit(d))))
        return d;
    double back = d;
    if (cJSON *n = cJSON_CreateNumber(d)) {
        if (char *text = cJSON_PrintUnformatted(n)) {
            if (cJSON *again = cJSON_Parse(text)) {
                if (cJSON_IsNumber(again))
                    back = again->valuedouble;
                else
                    *gone = true; // printed as null
                cJSON_Delete(again);
            }
            cJSON_free(text);
        }
        cJSON_Delete(n);
    }
    *gone = *gone || !std::isfinite(back);
    return back;
}

// Puts every number of the tree in the form its saved file reads back as (a
// number that is not finite becomes null). Texts need nothing: the parser has
// already cut them at an embedded NUL, and the printer escapes all else.
// Installing this form, and normalising after it, makes the file that a save
// writes load back to the very document in memory.
void asSaved(cJSON *item)
{
    for (; item; item = item->next) {
        if (cJSON_IsNumber(item)) {
            bool gone = false;
            double d = asSavedNumber(item->valuedouble, &gone);
            if (gone) {
                item->type = (item->type & ~0xFF) | cJSON_NULL;
                item->valuedouble = 0;
                item->valueint = 0;
            } else if (memcmp(&d, &item->valuedouble, sizeof d) != 0) {
                cJSON_SetNumberValue(item, d);
            }
        }
        asSaved(item->child);
    }
}

BOOL isRTPInputValid(const cJSON *source)
{
    switch (tovu_get_codec_id(jsonGetText(jsonGetItem(jsonGetItem(source, "video"), "codec")))) {
    case TOVU_VIDEO_H263:
    case TOVU_VIDEO_H263P:
    case TOVU_VIDEO_MP1V:
    case TOVU_VIDEO_MP2V:
    case TOVU_VIDEO_MP4:
    case TOVU_VIDEO_H264:
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

/* ---------------------------------------------------------------- validity */

BOOL isOutputValid(cJSON *jsonTarget)
{
    if (!jsonTarget)
        return FALSE;
    const char *video = jsonGetText(jsonGetItem(jsonGetItem(jsonTarget, "video"), "codec"));
    const char *audio = jsonGetText(jsonGetItem(jsonGetItem(jsonTarget, "audio"), "codec"));
    return tovu_get_codec_id(video) != TOVU_CODEC_NULL || tovu_get_codec_id(audio) != TOVU_CODEC_NULL;
}

BOOL isChannelValid(cJSON *jsonChannel)
{
    cJSON *source = jsonGetIndex(jsonGetItem(jsonGetItem(jsonChannel, "input"), "sources"), 0);
    cJSON *target = jsonGetIndex(jsonGetItem(jsonGetItem(jsonChannel, "output"), "targets"), 0);
    if (!source || !target)
        return FALSE;
    if (tovuGetFormatId(jsonGetText(jsonGetItem(source, "format"))) == TOVU_FORMAT_RTP) {
        if (!isRTPInputValid(source))
            return FALSE;
    } else if (!jsonGetText(jsonGetItem(source, "url"))[0]) {
        return FALSE;
    }
    return isOutputValid(target);
}

/* ---------------------------------------------------------------- install */

cJSON *tovuParseConfig(const char *szJSON)
{
    if (!szJSON)
        return nullptr;
    cJSON *doc = cJSON_Parse(szJSON);
    if (!doc)
        return nullptr;
    asSaved(doc);
    normaliseGlobal(tovuDocGlobal(doc));
    normaliseChannels(jsonGetItem(doc, "channels"));
    return doc;
}

/* ---------------------------------------------------------------- texts as C strings, UTF-8 */

namespace {

/* one step of the way to a member: a member's name, or a place in a list */
struct PathStep {
    bool list = false;
    std::string name;
    int index = 0;
};

/* a name as the messages show it: between double quotes, control characters
   written as JSON escapes */
std::string quotedName(const std::string &name)
{
    std::string out = "\"";
    for (unsigned char c : name) {
        char esc[8];
        if (c < 0x20 || c == 0x7f) {
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

/* 'global "loginPass"', 'channel 3 "memo"', '"name"', 'channel 1 "output"
   "targets"[0] "url"' */
std::string memberName(const std::vector<PathStep> &path)
{
    std::string out;
    size_t i = 0;
    if (path.size() >= 2 && !path[0].list && tovu_strcasecmp(path[0].name.c_str(), "channels") == 0 &&
        path[1].list) {
        out = "channel " + std::to_string(path[1].index + 1);
        i = 2;
    } else if (path.size() >= 2 && !path[0].list && tovu_strcasecmp(path[0].name.c_str(), "global") == 0) {
        out = "global";
        i = 1;
    }
    for (; i < path.size(); ++i) {
        if (path[i].list)
            out += "[" + std::to_string(path[i].index) + "]";
        else
            out += (out.empty() ? "" : " ") + quotedName(path[i].name);
    }
    return out.empty() ? std::string("the document's text") : out;
}

/* A document's raw text read the way the parser meets its first value: past
   a byte-order mark and the blanks before it, through texts (escapes
   included) and the nesting of objects and lists, to the end of that value.
   Each call of next() gives the next mark of that value; a document whose
   first value is not a text, an object or a list has none. */
class FirstValueMarks {
public:
    enum Mark { kEnd, kText, kOpen, kClose, kComma };

    int depth = 0;                // objects and lists open
    bool object = false;          // the last kOpen opened an object
    const char *text = nullptr;   // the last kText as written, up to textEnd
    const char *textEnd = nullptr;
    bool nul = false;             // an escape in the last kText is U+0000

    explicit FirstValueMarks(const char *json) : p_(json)
    {
        if (strncmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        // the parser skips every byte up to the blank before the value
        while (*p_ && static_cast<unsigned char>(*p_) <= ' ')
            ++p_;
        done_ = *p_ != '"' && *p_ != '{' && *p_ != '[';
    }

    /* kEnd once the first value (or the text) has ended */
    Mark next()
    {
        while (!done_ && *p_) {
            const char c = *p_++;
            if (c == '"') {
                readText();
                done_ = depth == 0;   // the document is one text
                return kText;
            }
            if (c == '{' || c == '[') {
                ++depth;
                object = c == '{';
                return kOpen;
            }
            if (c == '}' || c == ']') {
                done_ = --depth == 0;
                return kClose;
            }
            if (c == ',')
                return kComma;
        }
        return kEnd;
    }

private:
    const char *p_;
    bool done_;

    /* from after the opening double quote to after the closing one */
    void readText()
    {
        text = p_;
        nul = false;
        while (*p_ && *p_ != '"') {
            if (*p_ == '\\' && p_[1]) {
                if (p_[1] == 'u' && tovu_hex_digit(p_[2]) == 0 && tovu_hex_digit(p_[3]) == 0 &&
                    tovu_hex_digit(p_[4]) == 0 && tovu_hex_digit(p_[5]) == 0)
                    nul = true;
                p_ += 2;
            } else {
                ++p_;
            }
        }
        textEnd = p_;
        if (*p_)
            ++p_;
    }
};

/* the text made well-formed UTF-8, each byte that is not part of a character
   replaced by U+FFFD; false when it was already */
bool mendUtf8(const char *text, std::string *out)
{
    const size_t n = strlen(text);
    size_t i = tovu_utf8_valid_prefix(text, n);
    if (i == n)
        return false;
    out->assign(text, i);
    while (i < n) {
        size_t len = tovu_utf8_char(text + i, n - i);
        if (len == 0) {
            out->append("\xEF\xBF\xBD");
            ++i;
        } else {
            out->append(text + i, len);
            i += len;
        }
    }
    return true;
}

/* the text in *slot (cJSON's memory, of a tree's item) made well-formed
   UTF-8 in a new copy that takes its place; false when it was already, or
   when there was no memory for the copy (the text is left as it was) */
bool mendInPlace(char **slot)
{
    std::string text;
    if (!mendUtf8(*slot, &text))
        return false;
    char *copy = static_cast<char *>(cJSON_malloc(text.size() + 1));
    if (!copy)
        return false;
    memcpy(copy, text.c_str(), text.size() + 1);
    cJSON_free(*slot);
    *slot = copy;
    return true;
}

void mendTree(cJSON *item, std::vector<PathStep> &path, std::vector<std::string> &changed, int depth)
{
    if (depth > TOVU_MAX_CONFIG_DEPTH + 1)
        return;
    int index = 0;
    for (cJSON *child = item->child; child; child = child->next, ++index) {
        PathStep step;
        bool mended = false;
        if (cJSON_IsArray(item)) {
            step.list = true;
            step.index = index;
        } else {
            if (child->string && !(child->type & cJSON_StringIsConst) && mendInPlace(&child->string))
                mended = true;
            step.name = child->string ? child->string : "";
        }
        path.push_back(step);
        if (cJSON_IsString(child) && child->valuestring && mendInPlace(&child->valuestring))
            mended = true;
        if (mended)
            changed.push_back(memberName(path));
        if (cJSON_IsObject(child) || cJSON_IsArray(child))
            mendTree(child, path, changed, depth + 1);
        path.pop_back();
    }
}

} // namespace

std::string tovuConfigNulMember(const char *szJSON)
{
    if (!szJSON)
        return "";
    struct Open {
        bool wantName;   // in an object, the next text is a member's name
        PathStep step;   // the member (or place) whose value is read now
    };
    std::vector<Open> open;
    FirstValueMarks marks(szJSON);
    for (;;) {
        switch (marks.next()) {
        case FirstValueMarks::kEnd:
            return "";
        case FirstValueMarks::kText:
            if (!open.empty() && open.back().wantName) {
                // the name as written, escapes included (enough to find it by)
                open.back().step.name.assign(marks.text, marks.textEnd);
                open.back().wantName = false;
            }
            if (marks.nul) {
                std::vector<PathStep> path;
                for (const Open &o : open)
                    path.push_back(o.step);
                return memberName(path);
            }
            break;
        case FirstValueMarks::kOpen: {
            Open o;
            o.wantName = marks.object;
            o.step.list = !marks.object;
            open.push_back(o);
            break;
        }
        case FirstValueMarks::kClose:
            open.pop_back();
            break;
        case FirstValueMarks::kComma:
            if (open.back().step.list)
                open.back().step.index++;
            else
                open.back().wantName = true;
            break;
        }
    }
}

std::vector<std::string> tovuConfigMendUtf8(cJSON *doc)
{
    std::vector<std::string> changed;
    if (!doc)
        return changed;
    std::vector<PathStep> path;
    if (cJSON_IsString(doc) && doc->valuestring && mendInPlace(&doc->valuestring))
        changed.push_back(memberName(path));
    if (cJSON_IsObject(doc) || cJSON_IsArray(doc))
        mendTree(doc, path, changed, 1);
    return changed;
}

namespace {

uint64_t s_configVersion TOVU_GUARDED_BY(g_configMutex) = 0;   /* of the installed document */
uint64_t s_lastVersion TOVU_GUARDED_BY(g_configMutex) = 0;     /* the last one given */

/* the number of a new install: the clock's microseconds for the first of a
   run, else one more than the last given (a number taken back is not given
   again) */
void numberNewInstall() TOVU_REQUIRES(g_configMutex)
{
    if (s_lastVersion == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        s_lastVersion = static_cast<uint64_t>(now.tv_sec) * 1000000u +
                        static_cast<uint64_t>(now.tv_nsec / 1000);
    }
    s_configVersion = ++s_lastVersion;
}

} // namespace

cJSON *tovuSwapConfig(cJSON *doc)
{
    TovuConfigLock lock;
    cJSON *old = g_jsonConfig;
    g_jsonConfig = doc;
    if (doc)
        numberNewInstall();
    return old;
}

cJSON *tovuRestoreConfig(cJSON *doc, uint64_t version)
{
    TovuConfigLock lock;
    cJSON *old = g_jsonConfig;
    g_jsonConfig = doc;
    s_configVersion = version;
    return old;
}

void tovuFreeConfig(void)
{
    // no reader holds the old tree once the swap has the lock
    cJSON_Delete(tovuSwapConfig(nullptr));
}

void tovuConfigChanged(void)
{
    if (g_jsonConfig)
        numberNewInstall();
}

uint64_t tovuConfigVersion(void)
{
    return g_jsonConfig ? s_configVersion : 0;
}

cJSON *tovuSetConfig(const char *szJSON)
{
    // the new tree is private until it is swapped in, so it is put in
    // shape first and the lock is held only for the swap itself
    cJSON *doc = tovuParseConfig(szJSON);
    if (!doc)
        return nullptr;
    // no reader can hold the old tree: they all let go of the lock before we got it
    cJSON_Delete(tovuSwapConfig(doc));
    return doc;
}

/* ---------------------------------------------------------------- nesting */

bool tovuConfigTooDeep(const char *szJSON)
{
    if (!szJSON)
        return false;
    FirstValueMarks marks(szJSON);
    for (FirstValueMarks::Mark m; (m = marks.next()) != FirstValueMarks::kEnd;)
        if (m == FirstValueMarks::kOpen && marks.depth > TOVU_MAX_CONFIG_DEPTH)
            return true;
    return false;
}

/* ---------------------------------------------------------------- paths */

void tovuSetConfigPath(LPCTSTR tszConfigPath)
{
    int n = snprintf(g_tszfnConfig, sizeof g_tszfnConfig, "%s/tovul.json",
                     tszConfigPath ? tszConfigPath : "");
    // a path cut short would name another file: leave none instead
    if (!tszConfigPath || n < 0 || (size_t)n >= sizeof g_tszfnConfig)
        g_tszfnConfig[0] = '\0';
}

void tovuGetExPath(TCHAR *tszPath, size_t size, LPCTSTR tszExt)
{
    if (!tszPath || size == 0)
        return;
    std::string path = g_tszfnConfig;
    // only a dot in the file name itself starts the extension
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.erase(dot);
    path += tszExt ? tszExt : "";
    if (path.size() >= size) {
        tszPath[0] = '\0';
        return;
    }
    memcpy(tszPath, path.c_str(), path.size() + 1);
}

void tovuGetExPath(TCHAR *tszPath, LPCTSTR tszExt)
{
    tovuGetExPath(tszPath, TOVU_EXPATH_MIN, tszExt);
}

/* ---------------------------------------------------------------- engine settings */

void TovuEngineSettings::read()
{
    TovuConfigLock lock;
    const cJSON *global = tovuGlobal();
    logLevel = jsonGetInt(jsonGetItem(global, "log"));
    omxPath = jsonGetText(jsonGetItem(global, "omxPath"));
    ytdlpPath = jsonGetText(jsonGetItem(global, "ytdlpPath"));
}

TOVU_CONFIG TovuEngineSettings::config() const
{
    TOVU_CONFIG cfg = {};
    cfg.log_level = logLevel;
    cfg.omx_path = omxPath.c_str();
    cfg.ytdlp_path = ytdlpPath.c_str();
    return cfg;
}

/* ---------------------------------------------------------------- file */

namespace {

// The configuration file read whole into *text: "" when it was, else why not.
std::string readConfigFile(const char *path, std::string *text)
{
    // only a regular file is read: opening a pipe in its place would hold
    // the start-up until someone writes to it
    errno = 0;
    int fd = tovu_open_regular(path, nullptr);
    if (fd < 0)
        return std::string("unreadable: ") + (errno ? strerror(errno) : "not a regular file");
    FILE *fp = fdopen(fd, "rb");
    if (!fp) {
        int err = errno;
        close(fd);
        return std::string("unreadable: ") + strerror(err);
    }
    setlocale(LC_ALL, "");

    const std::string tooLarge =
        "too large: more than " + std::to_string(kMaxConfigFileSize) + " bytes";
    std::string fault;
    try {
        if (fseek(fp, 0, SEEK_END) == 0) {
            long size = ftell(fp);
            if (size > kMaxConfigFileSize)
                fault = tooLarge;
            else if (size > 0)
                text->reserve((size_t)size + 1);
        }
        rewind(fp);
        char chunk[65536];
        size_t n;
        while (fault.empty() && (n = fread(chunk, 1, sizeof chunk, fp)) > 0) {
            text->append(chunk, n);
            if (text->size() > (size_t)kMaxConfigFileSize)
                fault = tooLarge;
        }
        if (fault.empty() && ferror(fp))
            fault = std::string("unreadable: ") + strerror(errno ? errno : EIO);
    } catch (const std::bad_alloc &) {
        fault = std::string("unreadable: ") + strerror(ENOMEM);
    }
    fclose(fp);
    if (fault.empty() && text->empty())
        fault = "empty";
    return fault;
}

// Where the parser gave up on text, as "line L, column C, byte B", counted
// from 1 in bytes; "" when the parser's mark does not lie within text (the
// mark is the parser's last one, of whichever text it read last).
std::string parseFaultPlace(const std::string &text)
{
    const char *mark = cJSON_GetErrorPtr();
    if (!mark || mark < text.data() || mark > text.data() + text.size())
        return "";
    const size_t at = (size_t)(mark - text.data());
    const size_t lastBreak = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    const size_t lineStart = lastBreak == std::string::npos ? 0 : lastBreak + 1;
    const size_t line = 1 + (size_t)std::count(text.begin(), text.begin() + (std::ptrdiff_t)at, '\n');
    return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
           ", byte " + std::to_string(at + 1);
}

} // namespace

int tovuImportConfigJSON(LPCTSTR tszfnConfig)
{
    return tovuImportConfigJSON(tszfnConfig, nullptr);
}

int tovuImportConfigJSON(LPCTSTR tszfnConfig, std::string *why)
{
    if (why)
        why->clear();
    if (!tszfnConfig)
        return 0;
    std::string text;
    std::string fault = readConfigFile(tszfnConfig, &text);
    // nested deeper than an upload may be: no usable configuration either
    if (fault.empty() && tovuConfigTooDeep(text.c_str()))
        fault = "nested more than " + std::to_string(TOVU_MAX_CONFIG_DEPTH) + " levels deep";
    if (!fault.empty()) {
        if (why)
            *why = fault;
        return 0;
    }

    // the parser skips a leading byte-order mark and ignores text after the
    // first value; a value that is no object holds no settings at all
    cJSON *doc = tovuParseConfig(text.c_str());
    if (cJSON_IsObject(doc)) {
        // bytes that are not UTF-8 (an upload refuses them) read as U+FFFD,
        // so that the document is given back as JSON
        const std::vector<std::string> mended = tovuConfigMendUtf8(doc);
        if (!mended.empty()) {
            const size_t kNamedMax = 10;
            std::string names;
            for (size_t i = 0; i < mended.size() && i < kNamedMax; ++i)
                names += (i ? ", " : "") + mended[i];
            if (mended.size() > kNamedMax)
                names += " and " + std::to_string(mended.size() - kNamedMax) + " more";
            tovu_message("%s: %s %s bytes that are not UTF-8; each reads as U+FFFD", tszfnConfig, names.c_str(),
                         mended.size() == 1 ? "holds" : "hold");
        }
        cJSON_Delete(tovuSwapConfig(doc));
    } else {
        if (why && doc) {
            *why = "not a JSON object";
        } else if (why) {
            const std::string place = parseFaultPlace(text);
            *why = place.empty() ? "not JSON" : "not JSON at " + place;
        }
        cJSON_Delete(doc);
    }

    TovuConfigLock lock;
    // every member, whatever the type of "channels"
    cJSON *channels = jsonGetItem(g_jsonConfig, "channels");
    return channels ? cJSON_GetArraySize(channels) : 0;
}

int tovuPrintConfig(LPCTSTR tszfnConfig, TovuPrintedConfig *printed)
{
    printed->path = tszfnConfig ? tszfnConfig : g_tszfnConfig;
    printed->text.clear();
    printed->result = 0;
    printed->error = 0;
    printed->ready = false;
    if (printed->path.empty())
        return 0;
    setlocale(LC_ALL, "");

    TovuConfigLock lock;
    if (!g_jsonConfig) {
        // No document installed: the JSON of the older configuration model,
        // unless the file holds what the start-up load could not keep aside.
        // (errno then reads 0: no system call failed)
        if (g_bConfigFileUntouchable && printed->path == g_tszfnConfig)
            return printed->result = -1;
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        if (!fp) {
            printed->error = errno;
            return printed->result = -1;
        }
        tovuExportConfigFromXML(fp);
        bool ok = !ferror(fp);
        ok = fclose(fp) == 0 && ok;
        if (ok && buf)
            printed->text.assign(buf, len);
        free(buf);
        if (!ok) {
            printed->error = ENOMEM;
            return printed->result = -1;
        }
    } else {
        char *text = cJSON_Print(g_jsonConfig);
        // an unprintable document leaves the file as it was
        if (!text) {
            printed->error = ENOMEM;
            return printed->result = -1;
        }
        printed->text = text;
        cJSON_free(text);
    }
    printed->ready = true;
    return 0;
}

int tovuWritePrintedConfig(const TovuPrintedConfig &printed)
{
    if (!printed.ready) {
        if (printed.result != 0)
            errno = printed.error;
        return printed.result;
    }
    return tovuWriteFileAtomic(printed.path.c_str(), printed.text);
}

int tovuExportConfig(LPCTSTR tszfnConfig)
{
    TovuPrintedConfig printed;
    tovuPrintConfig(tszfnConfig, &printed);
    return tovuWritePrintedConfig(printed);
}
