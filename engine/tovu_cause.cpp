// The cause kept per slot of why it is not running: its last start's
// refusal, or how its last transcoder (or yt-dlp) ended, with the last lines
// of its output that tell why. Kept whether or not logging is on, so that
// the web interface can show it beside an idle channel.
#include "tovu_engine_internal.h"
#include "tovu_channels.h"
#include "tovu_utf8.h"

#include <string.h>
#include <sys/wait.h>

#include <deque>
#include <string>

namespace {

constexpr int kSlots = 2 * TOVU_MAX_CHANNELS;
constexpr size_t kLineMax = 300;      // bytes of one kept output line
constexpr size_t kPartialMax = 1000;  // an unended line longer than this counts as a line
constexpr size_t kLinesSeen = 8;      // the last telling lines of output looked at
constexpr size_t kLinesKept = 2;      // of those, how many the cause names

// words of a line that reports a fault (compared without regard to case)
const char *const kFaultWords[] = {"error", "cannot", "can't", "could not", "no such", "invalid",
                                   "not found", "failed", "denied", "unknown", "unrecognized",
                                   "refused", "read-only", "unable", "not supported", "timed out"};

struct SlotCause {
    std::string cause;                // what tovu_get_cause gives
    std::string partial;              // output after the last line end
    std::deque<std::string> lines;    // the run's last telling lines of output
    std::string note;                 // what the engine itself saw of the end
    bool quiet = false;               // the run's end was asked for: it leaves no cause
};

SlotCause g_causes[kSlots] TOVU_GUARDED_BY(g_engineMutex);

SlotCause *slot_cause(int slot) TOVU_REQUIRES(g_engineMutex)
{
    return slot >= 0 && slot < kSlots ? &g_causes[slot] : nullptr;
}

bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Whether a line of the transcoder's output can tell why it ended: not its
// banner, its indented details, a heading ending in ':', its progress, its
// prompt, its closing "Conversion failed!" or a stand-in's wait for a viewer.
bool telling(const std::string &line)
{
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line.back() == ':')
        return false;
    for (const char *p : {"ffmpeg version", "Press [q]", "Conversion failed!", "tovul.so: waiting"})
        if (starts_with(line, p))
            return false;
    return true;
}

bool reports_fault(const std::string &line)
{
    std::string lower = line;
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    for (const char *word : kFaultWords)
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

bool progress(const std::string &line)
{
    return starts_with(line, "frame=") || starts_with(line, "size=") ||
           (line.find(" time=") != std::string::npos && line.find("bitrate=") != std::string::npos);
}

void take_line(SlotCause &c, std::string line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (progress(line)) {
        // what came before the progress did not end the run
        c.lines.clear();
        return;
    }
    if (!telling(line))
        return;
    line.resize(tovu_utf8_cut(line.c_str(), line.size(), kLineMax));
    c.lines.push_back(std::move(line));
    while (c.lines.size() > kLinesSeen)
        c.lines.pop_front();
}

// "exit code 1", "signal 9 (Killed)"
std::string end_text(const char *program, int status)
{
    std::string text = std::string("the ") + program;
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char *name = sigdescr_np(sig);
        text += " was ended by signal " + std::to_string(sig);
        if (name)
            text += std::string(" (") + name + ")";
    } else {
        text += " ended with exit code " + std::to_string(WEXITSTATUS(status));
    }
    return text;
}

void clear_run(SlotCause &c)
{
    c.partial.clear();
    c.lines.clear();
    c.note.clear();
}

} // namespace

void tovu_cause_refused(int slot, const std::string &text)
{
    TovuLock lock;
    if (SlotCause *c = slot_cause(slot))
        c->cause = text;
}

void tovu_cause_started(int slot)
{
    TovuLock lock;
    if (SlotCause *c = slot_cause(slot)) {
        c->cause.clear();
        clear_run(*c);
        c->quiet = false;
    }
}

void tovu_cause_output(int slot, const char *chunk)
{
    TovuLock lock;
    SlotCause *c = slot_cause(slot);
    if (!c || !chunk)
        return;
    for (const char *p = chunk; *p;) {
        size_t n = strcspn(p, "\r\n");
        c->partial.append(p, n);
        p += n;
        if (*p) {
            take_line(*c, std::move(c->partial));
            c->partial.clear();
            p++;
        } else if (c->partial.size() > kPartialMax) {
            take_line(*c, std::move(c->partial));
            c->partial.clear();
        }
    }
}

void tovu_cause_note(int slot, const std::string &text)
{
    TovuLock lock;
    if (SlotCause *c = slot_cause(slot))
        c->note = text.substr(0, tovu_utf8_cut(text.c_str(), text.size(), kLineMax));
}

void tovu_cause_ended(int slot, const char *program, int status)
{
    TovuLock lock;
    SlotCause *c = slot_cause(slot);
    if (!c)
        return;
    if (!c->partial.empty())
        take_line(*c, std::move(c->partial));
    if (c->quiet) {
        c->cause.clear();
    } else {
        // the last lines that report a fault, else the last lines: what an
        // encoder says as it closes comes after the fault that ended it
        std::deque<std::string> named;
        for (const std::string &line : c->lines)
            if (reports_fault(line))
                named.push_back(line);
        if (named.empty())
            named = c->lines;
        while (named.size() > kLinesKept)
            named.pop_front();
        std::string text;
        for (const std::string &line : named)
            text += (text.empty() ? "" : " / ") + line;
        if (!c->note.empty())
            text += (text.empty() ? "" : "; ") + c->note;
        c->cause = text + (text.empty() ? "" : "; ") + end_text(program, status);
    }
    clear_run(*c);
    c->quiet = false;
}

void tovu_cause_reset(void)
{
    TovuLock lock;
    for (SlotCause &c : g_causes)
        c = SlotCause();
}

std::string tovu_get_cause(int channel_id)
{
    TovuLock lock;
    const SlotCause *c = slot_cause(channel_id);
    return c ? c->cause : std::string();
}

void tovu_forget_cause(int channel_id)
{
    TovuLock lock;
    if (SlotCause *c = slot_cause(channel_id)) {
        c->cause.clear();
        c->quiet = true;
    }
}
