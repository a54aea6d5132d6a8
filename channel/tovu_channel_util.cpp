// Text checks and option texts shared by channel start, preview, stop,
// state and status.
#include "tovu_channel_util.h"
#include "tovu_channel.h"
#include "tovu_config.h"
#include "tovu_helpers.h"
#include "tovu_channel_log.h"
#include "tovu_channel_testing.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

namespace {

// The engine call that tovuChannelTranscode makes in place of tovu_transcode_result; null, the
// start value, means the real call is used, and atomic so that a store and a load from different
// threads do not race.
std::atomic<TOVU_TRANSCODE_FN> g_transcodeFn{nullptr};

} // namespace

// Only the first fault is kept: once code is non-zero, later calls change nothing. Always
// returning false lets a check end with return fault->set(...).
bool TovuTextFault::set(int faultCode, const std::string &faultField, const std::string &faultHeld)
{
    if (code == 0) {
        code = faultCode;
        field = faultField;
        held = faultHeld;
    }
    return false;
}

bool tovuHasLineBreak(const char *text)
{
    return text && strpbrk(text, "\r\n") != nullptr;
}

bool tovuHasLineBreakOrQuote(const char *text)
{
    return text && strpbrk(text, "\r\n\"") != nullptr;
}

bool tovuCheckText(const char *text, const std::string &field, TovuTextFault *fault)
{
    // A null text holds no line break and passes.
    if (!tovuHasLineBreak(text))
        return true;
    return fault->set(TOVU_ERR_UNCARRIABLE_TEXT, field, "a line break");
}

const char *tovuCheckedText(const cJSON *item, const std::string &field, TovuTextFault *fault,
                            bool quoted)
{
    const char *text = jsonGetText(item);
    // The text is returned even when it is refused; the caller learns of the fault from
    // fault->ok().
    if (quoted)
        tovuCheckQuotedText(text, field, fault);
    else
        tovuCheckText(text, field, fault);
    return text;
}

bool tovuCheckQuotedText(const char *text, const std::string &field, TovuTextFault *fault)
{
    // The line break check comes first, so a text holding both a line break and a double quote is
    // recorded as holding a line break.
    if (!tovuCheckText(text, field, fault))
        return false;
    if (!text || !strchr(text, '"'))
        return true;
    return fault->set(TOVU_ERR_UNCARRIABLE_TEXT, field, "a double quote");
}

void tovuAppendOptions(std::string *out, const cJSON *array, bool bSkipEmpty,
                       const std::string &field, TovuTextFault *fault)
{
    int n = jsonGetListSize(array);
    for (int i = 0; i < n; i++) {
        const cJSON *item = jsonGetIndex(array, i);
        if (!cJSON_IsString(item) || !item->valuestring)
            continue;
        if (bSkipEmpty && !item->valuestring[0])
            continue;
        // An element with a line break records the fault but is still appended. With bSkipEmpty,
        // ["-a", "", "-b"] gives "-a -b "; without it, "-a  -b ".
        tovuCheckText(item->valuestring, field, fault);
        out->append(item->valuestring).push_back(' ');
    }
}

bool tovuCheckFits(const std::string &text, size_t capacity, const std::string &field,
                   TovuTextFault *fault)
{
    // capacity counts the NUL: with capacity 16, a 15-byte text fits and a 16-byte one is refused.
    if (text.size() < capacity)
        return true;
    return fault->set(TOVU_ERR_TEXT_TOO_LONG, field);
}

namespace {

// what the fault is: '<field> holds a double quote', '... holds a line
// break' (or whatever else it holds) or '... is too long for the option text
// it fills'; "" for none
std::string faultText(const TovuTextFault &fault)
{
    if (fault.code == TOVU_ERR_UNCARRIABLE_TEXT)
        return fault.field + " holds " + fault.held;
    if (fault.code == TOVU_ERR_TEXT_TOO_LONG)
        return fault.field + " is too long for the option text it fills";
    return "";
}

} // namespace

TovuStartResult tovuLogTextFault(int iChannel, const char *what, const TovuTextFault &fault)
{
    std::string text = faultText(fault);
    // With no fault, or a code that faultText does not word, nothing is logged and the code comes
    // back with an empty cause.
    if (text.empty())
        return TovuStartResult{fault.code, ""};
    return tovu_log_refusal(iChannel, fault.code, "%s refused (%d): %s", what, fault.code,
                            text.c_str());
}

void tovuLogSkippedFiles(int iChannel, const char *what, const CPlayList &playlist)
{
    CPlayList::Skipped skipped = playlist.GetSkipped();
    for (const std::string &path : skipped.paths) {
        // written so that the name cannot break the log's line either
        std::string shown;
        for (char c : path) {
            // Only line feed and carriage return are escaped; the reason names a double quote
            // whenever the path holds one, else a line break.
            if (c == '\n')
                shown += "\\n";
            else if (c == '\r')
                shown += "\\r";
            else
                shown += c;
        }
        tovu_logf(iChannel, 1, "%s: file %s of the folder skipped: its path holds %s", what,
                  shown.c_str(), path.find('"') != std::string::npos ? "a double quote" : "a line break");
    }
    // count may exceed the listed paths; the rest are summed in one line.
    if (skipped.count > skipped.paths.size())
        tovu_logf(iChannel, 1, "%s: %zu more files of the folder skipped for the same reasons", what,
                  skipped.count - skipped.paths.size());
}

std::string tovuChannelField(int iChannel, const char *what)
{
    // iChannel is 0-based and shown 1-based: iChannel 2 with "input" gives "channel 3 input".
    return "channel " + std::to_string(iChannel + 1) + " " + what;
}

TovuStartResult tovuRefuseRtpWithoutPort(int iChannel, const char *what, int iRealCh,
                                         const TOVU_SOURCE &source)
{
    // Any source that is not RTP, or an RTP one with a local port, passes with a default result.
    if (source.format != TOVU_FORMAT_RTP || source.video.rtp.usSrcPort != 0)
        return TovuStartResult();
    return tovu_log_refusal(
        iChannel, TOVU_ERR_RTP_INPUT,
        "%s refused (%d): the \"rtp_native\" source of channel %d has no local RTP port "
        "to listen on (no configuration key sets it), so it cannot be received",
        what, TOVU_ERR_RTP_INPUT, iRealCh + 1);
}

void _tovuSetChannelTranscoder(TOVU_TRANSCODE_FN fn)
{
    g_transcodeFn.store(fn);
}

TovuStartResult tovuChannelTranscode(int channel_id, const TOVU_SOURCE *sources, int nb_sources,
                                     const TOVU_TARGET *const *targets, int nb_targets,
                                     int mux_mode, int b_preview)
{
    if (TOVU_TRANSCODE_FN fn = g_transcodeFn.load())
        return TovuStartResult{fn(channel_id, sources, nb_sources, targets, nb_targets, mux_mode, b_preview),
                               ""};
    return tovu_transcode_result(channel_id, sources, nb_sources, targets, nb_targets, mux_mode,
                                 b_preview);
}

long long tovuChannelHttpPort(int iChannel)
{
    // Channel N's HTTP port is global "httpPort" plus N+1: with 9527, channel 0 gets 9528; the
    // long long cast keeps the sum from overflowing int.
    return (long long)iChannel + 1 + jsonGetInt(tovuGlobalItem("httpPort"));
}

const char *tovuChannelRedirectedUrl(int iChannel)
{
    // Only the first target counts: null unless its format is HTTP or HTML5, else its "url" text,
    // "" when absent.
    cJSON *target = jsonGetIndex(jsonGetItem(tovuChannelOutput(iChannel), "targets"), 0);
    TOVU_FORMAT format = tovuGetFormatId(jsonGetText(jsonGetItem(target, "format")));
    if (format != TOVU_FORMAT_HTTP && format != TOVU_FORMAT_HTML5)
        return nullptr;
    return jsonGetText(jsonGetItem(target, "url"));
}
