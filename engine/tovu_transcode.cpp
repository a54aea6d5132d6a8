// Starting an engine slot: the checks, the yt-dlp extraction of a web video's
// media address, the argument string, the transcoder start and its
// standard-input handshake; and the start arguments kept while yt-dlp runs.
#include "tovu_channel_log.h"
#include "tovu_engine_internal.h"
#include "tovu_transcoder.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// How long a start waits for a killed yt-dlp process to be reaped.
constexpr std::chrono::milliseconds kAbandonWait{2000};

// "<program> <path> could not be started: <why>", in the channel's log and
// as a note on why the channel ended, for a child whose program could not be
// executed
void note_not_started(int channel_id, const char *program, const std::string &path, int err)
{
    const std::string text = std::string(program) + " " + path + " could not be started: " + strerror(err);
    tovu_logf(channel_id, 1, "%s", text.c_str());
    tovu_cause_note(channel_id, text);
}

// Reads and drops whatever an earlier child of the slot left in the slot's
// pipes. Called only while no child runs on them. Unread input left in the
// standard-input pipe by a child that died before reading it would otherwise
// reach the next child ahead of its own argument line, and after enough
// restarts fill the pipe so that the handshake write blocks for good. Output
// left in the other pipe would be taken for the next child's output.
void drain_stale_bytes(TOVU_PROC_CTX *proc)
{
    char buf[4096];
    for (TOVU_PIPE fd : {proc->pipe_stdin[0], proc->pipe_stdout[0]}) {
        if (fd == 0)
            continue;
        // The stdin read end is blocking: read only what poll reports ready.
        for (int i = 0; i < 64; i++) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
                break;
            if (read(fd, buf, sizeof buf) <= 0)
                break;
        }
    }
}

void pin_to_cpus(int channel_id, pid_t pid) TOVU_REQUIRES(g_engineMutex)
{
    int k = g_cfg.nb_cpu_per_channel;
    if (k <= 0 || g_cfg.nb_cpus <= 0 || pid <= 0)
        return;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    long cpu_id = ((long)channel_id * k) % g_cfg.nb_cpus;
    for (long c = cpu_id; c < cpu_id + k; c++)
        if (c < CPU_SETSIZE)
            CPU_SET((int)c, &mask);
    sched_setaffinity(pid, sizeof mask, &mask);
}

// A start that finds the slot extracting while yt-dlp still runs comes from
// outside the poll (the poll continues only after yt-dlp has ended): that
// extraction is abandoned, so that its process is not left unreaped on the
// slot's pipes and its kept arguments do not outlive it. The wait for the
// killed process lasts up to kAbandonWait by the clock: on a busy machine a
// killed child can take some hundreds of milliseconds to be scheduled and
// end, and one given up on early would stay a zombie for good.
void abandon_extraction(TOVU_CHAN_CTX *chan)
{
    if (chan->proc.pid > 0) {
        tovu_kill_proc(&chan->proc, SIGKILL);
        const auto deadline = std::chrono::steady_clock::now() + kAbandonWait;
        while (tovu_poll_proc(&chan->proc) != 0 && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (chan->proc.pid > 0)
            tovu_record_ended(chan->proc.pid);   // killed with its group: nothing of it to end later
        chan->proc.pid = 0;
    }
    _tovu_free_param(chan);
}

// "yt-dlp" in the transcoder's folder
std::string ytdlp_fname()
{
    std::string dir = g_cfg.ffmpeg_path;
    std::string::size_type slash = dir.rfind('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
    return dir + "/yt-dlp";
}

TovuStartResult start_extraction(int channel_id, TOVU_CHAN_CTX *chan, const TOVU_SOURCE *sources,
                                 int nb_sources, const TOVU_TARGET *const *targets, int nb_targets,
                                 int mux_mode, int b_preview)
{
    std::string exe = ytdlp_fname();
    const char *url = sources[0].url ? sources[0].url : "";
    char *const args[] = {const_cast<char *>("yt-dlp"), const_cast<char *>("-q"),
                          const_cast<char *>("--no-warnings"), const_cast<char *>("-g"),
                          const_cast<char *>("--cookies"), g_cfg.ytdlp_path,
                          const_cast<char *>(url), nullptr};

    tovu_logf(channel_id, 1, "extract %s using yt-dlp...", url);
    drain_stale_bytes(&chan->proc);
    int ret = tovu_start_proc(&chan->proc, exe.c_str(), args);
    if (ret < 0) {
        int err = errno;
        if (chan->proc.pid < 0)
            chan->proc.pid = 0;
        return tovu_log_error(channel_id, "yt-dlp error", ret, "yt-dlp %s could not be started: %s",
                              exe.c_str(), strerror(err));
    }
    tovu_cause_started(channel_id);
    // the poll learns of it too, from the exit status
    if (chan->proc.exec_errno)
        note_not_started(channel_id, "yt-dlp", exe, chan->proc.exec_errno);
    chan->state = TOVU_STATE_EXTRACT;
    _tovu_copy_param(chan, sources, nb_sources, targets, nb_targets, mux_mode, b_preview);
    return TovuStartResult();
}

// What failed, for the line that follows a start's "error %d".
const char *start_error_text(int code)
{
    switch (code) {
    case TOVU_ERR_RTP_INPUT: return "an RTP input's SDP file could not be written";
    case TOVU_ERR_NO_SOURCE_URL: return "a source has no address";
    case TOVU_ERR_NO_TARGET_URL: return "a target has no address";
    case TOVU_ERR_NO_ENCODER: return "a target's codec has no encoder";
    case TOVU_ERR_BAD_TARGET_FORMAT: return "a target's format cannot be written";
    case TOVU_ERR_ARGS_TOO_LONG: return "the argument string is too long";
    case TOVU_ERR_UNCARRIABLE_TEXT: return "a text holds a line break, or a double quote where it is quoted";
    case TOVU_ERR_TEXT_TOO_LONG: return "a text is too long for its field";
    default: return "unknown fault";
    }
}

// The start arguments kept while yt-dlp runs: the record the poll reads,
// and the storage of every list and text it points to, freed with it. The
// first source's address stays the caller's: the poll puts its own there.
struct KeptParam : TOVU_CHAN_PARAM {
    std::vector<TOVU_SOURCE> source_list;
    std::vector<std::vector<TOVU_TARGET>> target_rows;
    std::vector<TOVU_TARGET *> target_list;
    std::deque<std::vector<char *>> filter_lists;
    std::deque<std::string> texts;   // a deque: a kept text never moves

    KeptParam() : TOVU_CHAN_PARAM{} {}

    // a copy of text that lives as long as the kept arguments; null stays null
    char *keep(const char *text)
    {
        if (!text)
            return nullptr;
        texts.emplace_back(text);
        return &texts.back()[0];
    }

    void keep_sources(const TOVU_SOURCE *sources, int count)
    {
        source_list.assign(sources, sources + count);
        for (int i = 0; i < count; i++) {
            TOVU_SOURCE &s = source_list[i];
            for (char **text : {&s.video.param, &s.audio.param, &s.alt_url, &s.param, &s.map})
                *text = keep(*text);
            if (i > 0)
                s.url = keep(s.url);
            keep_filters(&s);
        }
        this->sources = count > 0 ? source_list.data() : nullptr;
        nb_sources = count;
    }

    void keep_filters(TOVU_SOURCE *s)
    {
        if (!s->filters || s->nb_filters <= 0) {
            s->filters = nullptr;
            s->nb_filters = 0;
            return;
        }
        filter_lists.emplace_back(s->filters, s->filters + s->nb_filters);
        for (char *&filter : filter_lists.back())
            filter = keep(filter);
        s->filters = filter_lists.back().data();
    }

    // one row of nb_sources targets for each given row; a missing row (or
    // any row, when there are no sources) stays null
    void keep_targets(const TOVU_TARGET *const *targets, int count)
    {
        target_rows.resize(count);
        target_list.assign(count, nullptr);
        for (int j = 0; j < count; j++) {
            if (nb_sources == 0 || !targets[j])
                continue;
            std::vector<TOVU_TARGET> &row = target_rows[j];
            row.assign(targets[j], targets[j] + nb_sources);
            for (TOVU_TARGET &t : row)
                for (char **text : {&t.video.param, &t.audio.param, &t.url, &t.param})
                    *text = keep(*text);
            target_list[j] = row.data();
        }
        this->targets = count > 0 ? target_list.data() : nullptr;
        nb_targets = count;
    }
};

} // namespace

TovuStartResult tovu_transcode_result(int channel_id, const TOVU_SOURCE *sources, int nb_sources,
                                      const TOVU_TARGET *const *targets, int nb_targets,
                                      int mux_mode, int b_preview)
{
    // Held from the busy test to the end, so two starts of one slot from
    // different threads cannot both pass it.
    TovuLock lock;
    if (!g_cfg.b_init)
        return TovuStartResult{TOVU_ERR_NOT_INIT, "the engine is not set up"};
    TOVU_CHAN_CTX *chan = tovu_slot_locked(channel_id);
    if (!chan)
        return tovu_log_error(channel_id, "error", TOVU_ERR_INVALID_SLOT,
                              "start refused: slot %d is not one of the engine's %d slots",
                              channel_id, g_cfg.nb_channels_max);
    if (chan->state > TOVU_STATE_EXTRACT)
        return tovu_log_error(channel_id, "error", TOVU_ERR_BUSY,
                              "start refused: slot %d is busy (state %d)", channel_id,
                              (int)chan->state);
    // The first source is always inspected; without one there is nothing to run.
    if (!sources || nb_sources < 1)
        return tovu_log_error(channel_id, "error", TOVU_ERR_NO_SOURCE_URL,
                              "start refused: slot %d was given no source", channel_id);
    if (nb_targets < 0 || (nb_targets > 0 && !targets))
        nb_targets = 0;
    if (chan->state == TOVU_STATE_EXTRACT && chan->proc.pid > 0)
        abandon_extraction(chan);

    // refused before anything runs, yt-dlp included
    if (tovu_records_have_uncarriable_text(sources, nb_sources, targets, nb_targets, mux_mode))
        return tovu_log_error(channel_id, "error", TOVU_ERR_UNCARRIABLE_TEXT, "start refused: %s",
                              start_error_text(TOVU_ERR_UNCARRIABLE_TEXT));

    if (sources[0].format == TOVU_FORMAT_YTDLP && g_cfg.ytdlp_path[0] &&
        chan->state != TOVU_STATE_EXTRACT)
        return start_extraction(channel_id, chan, sources, nb_sources, targets, nb_targets,
                                mux_mode, b_preview);

    // The whole string, its "-v" prefix included while logging is on.
    std::string arg_str;
    int ret = tovu_compose_args(channel_id, sources, nb_sources, targets, nb_targets, mux_mode,
                                &arg_str);
    if (ret < 0)
        return tovu_log_error(channel_id, "error", ret,
                              "the transcoder's argument string could not be composed: %s",
                              start_error_text(ret));

    if (g_cfg.log_level && tovu_log(channel_id, 1, arg_str.c_str()) == -1) {
        int err = errno;
        return tovu_log_error(channel_id, "error", TOVU_ERR_LOG,
                              "channel log in %s could not be written: %s", g_cfg.log_path,
                              strerror(err));
    }

    drain_stale_bytes(&chan->proc);
    ret = tovu_start_proc(&chan->proc, g_cfg.ffmpeg_path, nullptr);
    if (ret < 0) {
        int err = errno;
        // A failed fork leaves -1 in pid; the slot stays idle with no child.
        if (chan->proc.pid < 0)
            chan->proc.pid = 0;
        return tovu_log_error(channel_id, "error", ret, "transcoder %s could not be started: %s",
                              g_cfg.ffmpeg_path, strerror(err));
    }
    tovu_cause_started(channel_id);
    // the poll learns of it too, from the exit status
    if (chan->proc.exec_errno)
        note_not_started(channel_id, "transcoder", g_cfg.ffmpeg_path, chan->proc.exec_errno);

    chan->state = b_preview ? TOVU_STATE_PREVIEW : TOVU_STATE_RUNNING;
    chan->streaming_time = -1;
    chan->fps = -1;
    chan->bitrate = -1;
    chan->tm_alive = 0;

    pipe_write_str(chan->proc.pipe_stdin[1], TOVU_HANDSHAKE_TOKEN);
    pipe_write_str(chan->proc.pipe_stdin[1], arg_str.c_str());
    pipe_write_str(chan->proc.pipe_stdin[1], "\n");

    pin_to_cpus(channel_id, chan->proc.pid);
    return TovuStartResult();
}

extern "C" {

const char *tovu_start_refusal_text(int code)
{
    switch (code) {
    case TOVU_ERR_NOT_INIT: return "not initialized";
    case TOVU_ERR_INVALID_SLOT: return "invalid channel";
    case TOVU_ERR_BUSY: return "channel busy";
    case TOVU_ERR_NO_SOURCE_URL: return "source url not valid";
    case TOVU_ERR_NO_TARGET_URL: return "target url not valid";
    case TOVU_ERR_NO_ENCODER: return "target codec not valid";
    default: return "";
    }
}

int tovu_transcode(int channel_id, const TOVU_SOURCE *sources, int nb_sources,
                   const TOVU_TARGET *const *targets, int nb_targets, int mux_mode, int b_preview)
{
    return tovu_transcode_result(channel_id, sources, nb_sources, targets, nb_targets, mux_mode,
                                 b_preview)
        .code;
}

int tovu_transcode2(int channel_id, const TOVU_SOURCE *source, const TOVU_TARGET *target, int b_preview)
{
    const TOVU_TARGET *const targets[1] = {target};
    return tovu_transcode(channel_id, source, 1, targets, target ? 1 : 0, 0, b_preview);
}

char *_strallocpy(const char *src)
{
    if (!src)
        return nullptr;
    size_t len = strlen(src) + 1;
    char *copy = static_cast<char *>(malloc(len));
    if (copy)
        memcpy(copy, src, len);
    return copy;
}

void _tovu_copy_param(TOVU_CHAN_CTX *chan, const TOVU_SOURCE *sources, int nb_sources,
                      const TOVU_TARGET *const *targets, int nb_targets, int mux_mode, int b_preview)
{
    _tovu_free_param(chan);
    if (nb_sources < 0)
        nb_sources = 0;
    if (nb_targets < 0 || !targets)
        nb_targets = 0;
    // out of memory, nothing is kept: the poll then ends the start
    try {
        std::unique_ptr<KeptParam> param(new KeptParam);
        param->mux_mode = mux_mode;
        param->b_preview = b_preview;
        param->keep_sources(sources, nb_sources);
        param->keep_targets(targets, nb_targets);
        chan->param = param.release();
    } catch (const std::bad_alloc &) {
    }
}

void _tovu_free_param(TOVU_CHAN_CTX *chan)
{
    if (!chan || !chan->param)
        return;
    delete static_cast<KeptParam *>(chan->param);   // every kept record is made as one
    chan->param = nullptr;
}

} // extern "C"
