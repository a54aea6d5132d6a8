// SDP files of native RTP streams: the writer used for RTP inputs and the
// matching reader.
#include "tovu_compare.h"
#include "tovu_engine_internal.h"
#include "tovu_host.h"
#include "tovu_read_int.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// The encoding name of a codec in an rtpmap line; null when it has none.
const char *sdp_encoding_name(TOVU_CODEC codec)
{
    switch (codec) {
    case TOVU_AUDIO_MP2:
    case TOVU_AUDIO_MP3:
        return "MPA";
    case TOVU_AUDIO_AAC:
        return "MP4A-LATM";
    case TOVU_VIDEO_H263P:
        return "H263-1998";
    case TOVU_VIDEO_MP1V:
    case TOVU_VIDEO_MP2V:
        return "MPV";
    case TOVU_VIDEO_MP4:
        return "MP4V-ES";
    default:
        return tovu_get_codec_name(codec);
    }
}

int audio_clock_rate(const TOVU_AUDIO_STREAM *a)
{
    if (a->codec >= TOVU_AUDIO_G711U && a->codec <= TOVU_AUDIO_PCM24U)
        return 8000;
    if (a->codec == TOVU_AUDIO_MP2 || a->codec == TOVU_AUDIO_MP3)
        return 90000;
    if (a->codec == TOVU_AUDIO_AAC)
        return a->sample_rate;
    return 8000;
}

// The fmtp text of a session; a record whose array lacks its NUL is read
// only up to the end of the array.
std::string fmtp_of(const TOVU_RTP_SESSION &rtp)
{
    return std::string(rtp.szFmtp, strnlen(rtp.szFmtp, sizeof rtp.szFmtp));
}

void append_line(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void append_line(std::string *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        size_t at = out->size();
        out->resize(at + (size_t)n + 1);
        vsnprintf(&(*out)[at], (size_t)n + 1, fmt, ap2);
        out->resize(at + (size_t)n);
    }
    va_end(ap2);
    out->push_back('\n');
}

void append_connection_and_media(std::string *out, const char *media, unsigned long ip,
                                 unsigned port, int pt)
{
    append_line(out, "c=IN IP4 %s", Inet_ntoa(ip));
    append_line(out, "m=%s %u RTP/AVP %d", media, port, pt);
}

// Writes the whole text and closes the file; false when any of it failed.
bool write_and_close(FILE *fp, const std::string &text)
{
    bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
    ok = fflush(fp) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    return ok;
}

// Reads an unsigned decimal number that fits in 16 bits, after blanks.
bool read_u16(const char **p, uint16_t *out)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s < '0' || *s > '9')
        return false;
    unsigned long v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (unsigned long)(*s - '0');
        if (v > 0xffff)
            return false;
        s++;
    }
    *out = (uint16_t)v;
    *p = s;
    return true;
}

// "%hu RTP/AVP %hu": the port and the payload type of an m= line. A field
// that does not read is left as it was.
void read_media_line(const char *s, uint16_t *port, uint16_t *pt)
{
    if (!read_u16(&s, port))
        return;
    while (*s == ' ' || *s == '\t')
        s++;
    if (strncmp(s, "RTP/AVP", 7) != 0)
        return;
    s += 7;
    read_u16(&s, pt);
}

// A signed decimal int as "%d" reads it; false when none or out of range.
bool read_int(const char **p, int *out)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        s++;
    if (!((*s >= '0' && *s <= '9') || ((*s == '-' || *s == '+') && s[1] >= '0' && s[1] <= '9')))
        return false;
    int v;
    const char *end;
    if (tovu_parse_int(s, &v, &end) != 1)
        return false;
    *out = v;
    *p = end;
    return true;
}

// "%99[^/ \r\n]/%d/%d": returns the number of fields read (0 to 3).
int read_rtpmap(const char *s, std::string *name, int *rate, int *channels)
{
    size_t n = strcspn(s, "/ \r\n");
    if (n == 0)
        return 0;
    name->assign(s, n < 99 ? n : 99);
    if (n > 99)
        return 1; // the scan stops after 99 characters, not at a "/"
    s += n;
    if (*s != '/')
        return 1;
    s++;
    if (!read_int(&s, rate))
        return 1;
    if (*s != '/')
        return 2;
    s++;
    if (!read_int(&s, channels))
        return 2;
    return 3;
}

// "<key>=%d;" searched from the beginning of the parameters.
bool find_int_param(const char *params, const char *key, int *out)
{
    const char *p = strstr(params, key);
    if (!p)
        return false;
    p += strlen(key);
    return read_int(&p, out);
}

TOVU_CODEC video_codec_by_name(const std::string &name)
{
    if (name == "h261")
        return TOVU_VIDEO_H261;
    if (name == "h263")
        return TOVU_VIDEO_H263;
    if (name == "H263-1998" || name == "H263-2000")
        return TOVU_VIDEO_H263P;
    if (name == "MPV")
        return TOVU_VIDEO_MP1V;
    if (name == "MP4V-ES")
        return TOVU_VIDEO_MP4;
    if (name == "flv")
        return TOVU_VIDEO_FLV;
    if (name == "h264")
        return TOVU_VIDEO_H264;
    return TOVU_CODEC_NULL;
}

TOVU_CODEC audio_codec_by_name(const std::string &name)
{
    for (int c = TOVU_AUDIO_G711U; c <= TOVU_AUDIO_PCM24U; c++) {
        const char *short_name = tovu_get_codec_name((TOVU_CODEC)c);
        if (short_name && name == short_name)
            return (TOVU_CODEC)c;
    }
    if (name == "MPA")
        return TOVU_AUDIO_MP2;
    if (name == "MP4A-LATM" || name == "mpeg4-generic")
        return TOVU_AUDIO_AAC;
    return TOVU_CODEC_NULL;
}

// Takes the rest of an fmtp line (up to CR or LF) into szFmtp. A text that
// does not fit whole, or that goes on past the line buffer, is not taken:
// cut format parameters would describe the stream wrongly.
void take_fmtp(TOVU_RTP_SESSION *rtp, const char *rest, bool line_complete)
{
    size_t n = strcspn(rest, "\r\n");
    bool ends_here = rest[n] != '\0' || line_complete;
    if (!ends_here || n >= sizeof rtp->szFmtp)
        return;
    memcpy(rtp->szFmtp, rest, n);
    rtp->szFmtp[n] = '\0';
}

enum class Section { none, video, audio };

// line + the length of "<attribute><pt> " when the line starts with it;
// null when it does not
const char *after_attribute(const char *line, const char *attribute, int pt)
{
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%s%d ", attribute, pt);
    size_t len = strlen(prefix);
    return strncmp(line, prefix, len) == 0 ? line + len : nullptr;
}

// Reads one line (at most size - 1 bytes of it) into line; *complete tells
// whether it ends there: at its line feed, or at the end of the file.
bool read_line(FILE *fp, char *line, int size, bool *complete)
{
    if (!fgets(line, size, fp))
        return false;
    size_t len = strlen(line);
    *complete = len > 0 && line[len - 1] == '\n';
    if (!*complete) {
        int c = fgetc(fp);
        if (c == EOF)
            *complete = true;
        else
            ungetc(c, fp);
    }
    return true;
}

// One read of an SDP file into the streams it fills (either may be null).
// The connection and media lines give the source or the destination
// address and port, as asked; one current payload type serves both
// streams, and an attribute line belongs to the media section it stands in
// (after its m= line).
class SdpImport {
public:
    SdpImport(TOVU_VIDEO_STREAM *video, TOVU_AUDIO_STREAM *audio, int iDst)
        : video_(video), audio_(audio)
    {
        if (video)
            video_at_.address_of(&video->rtp, iDst);
        if (audio)
            audio_at_.address_of(&audio->rtp, iDst);
    }

    void take_line(const char *line, bool line_complete)
    {
        if (strncmp(line, "c=IN IP4 ", 9) == 0)
            connection(line + 9);
        if (strncmp(line, "m=video ", 8) == 0) {
            video_media(line + 8);
            return;
        }
        if (video_ && *video_at_.port && section_ == Section::video)
            video_attribute(line, line_complete);
        if (strncmp(line, "m=audio ", 8) == 0) {
            audio_media(line + 8);
            return;
        }
        if (audio_ && *audio_at_.port && section_ == Section::audio)
            audio_attribute(line, line_complete);
    }

    // 0 when the file named a media stream and its last one has a port
    // and a payload type; 1 otherwise
    int result() const
    {
        if (!any_media_)
            return 1;
        return (cur_port_ == 0 || cur_pt_ == 0) ? 1 : 0;
    }

private:
    // where the lines put a stream's address and port (null: no such
    // stream), and whether its m= line has come
    struct Place {
        unsigned long *ip = nullptr;
        uint16_t *port = nullptr;
        bool seen = false;

        void address_of(TOVU_RTP_SESSION *rtp, int iDst)
        {
            ip = iDst ? &rtp->ulDstIP : &rtp->ulSrcIP;
            port = iDst ? &rtp->usDstPort : &rtp->usSrcPort;
        }
    };

    // c=IN IP4 <address>[/ttl]: the address of the streams that follow, and
    // of a stream already seen that has none yet
    void connection(const char *addr)
    {
        std::string text(addr, strcspn(addr, "/\r\n"));
        cur_ip_ = (unsigned long)inet_addr(text.c_str());
        for (Place *at : {&video_at_, &audio_at_})
            if (at->ip && at->seen && *at->ip == 0)
                *at->ip = cur_ip_;
    }

    // m=<media> <port> RTP/AVP <pt>: the port and payload type become the
    // current ones, and the stream's (false when there is no such stream)
    bool media(const char *rest, Section section, Place *at)
    {
        read_media_line(rest, &cur_port_, &cur_pt_);
        any_media_ = true;
        at->seen = true;
        section_ = section;
        if (!at->ip)
            return false;
        *at->ip = cur_ip_;
        *at->port = cur_port_;
        return true;
    }

    // m=video: a static payload type names its codec
    void video_media(const char *rest)
    {
        if (!media(rest, Section::video, &video_at_))
            return;
        if (cur_pt_ == 32)
            video_->codec = TOVU_VIDEO_MP2V;
        else if (cur_pt_ == 34)
            video_->codec = TOVU_VIDEO_H263;
    }

    void video_attribute(const char *line, bool line_complete)
    {
        if (const char *rtpmap = after_attribute(line, "a=rtpmap:", cur_pt_)) {
            int rate = 0, channels = 0;
            if (read_rtpmap(rtpmap, &name_, &rate, &channels) < 1)
                return;
            TOVU_CODEC c = video_codec_by_name(name_);
            if (c != TOVU_CODEC_NULL)
                video_->codec = c;
        } else if (const char *fmtp = after_attribute(line, "a=fmtp:", cur_pt_)) {
            take_fmtp(&video_->rtp, fmtp, line_complete);
        }
    }

    // m=audio: a static payload type names its codec and rate
    void audio_media(const char *rest)
    {
        if (!media(rest, Section::audio, &audio_at_))
            return;
        if (cur_pt_ == 0) {
            audio_->codec = TOVU_AUDIO_G711U;
            audio_->sample_rate = 8000;
        } else if (cur_pt_ == 8) {
            audio_->codec = TOVU_AUDIO_G711A;
            audio_->sample_rate = 8000;
        }
    }

    void audio_attribute(const char *line, bool line_complete)
    {
        if (const char *rtpmap = after_attribute(line, "a=rtpmap:", cur_pt_)) {
            int rate = 0, channels = 0;
            int got = read_rtpmap(rtpmap, &name_, &rate, &channels);
            if (got < 1)
                return;
            TOVU_CODEC c = audio_codec_by_name(name_);
            if (c == TOVU_CODEC_NULL)
                return;
            audio_->codec = c;
            if (got >= 2)
                audio_->sample_rate = rate;
            if (got >= 3)
                audio_->nb_channels = channels;
        } else if (const char *fmtp = after_attribute(line, "a=fmtp:", cur_pt_)) {
            take_fmtp(&audio_->rtp, fmtp, line_complete);
            if (audio_->codec == TOVU_AUDIO_MP2)
                mpeg_audio_params(audio_->rtp.szFmtp);
        }
    }

    // the format parameters of MPEG audio: layer 3 makes it MP3, and they
    // may give the rate and the channel mode
    void mpeg_audio_params(const char *params)
    {
        int v = 0;
        if (find_int_param(params, "layer=", &v) && v == 3)
            audio_->codec = TOVU_AUDIO_MP3;
        if (find_int_param(params, "samplerate=", &v))
            audio_->sample_rate = v;
        if (const char *m = strstr(params, "mode=")) {
            m += 5;
            while (*m == ' ' || *m == '\t')
                m++;
            if (tovu_strncasecmp(m, "single_channel", 14) == 0)
                audio_->nb_channels = 1;
            else if (tovu_strncasecmp(m, "stereo", 6) == 0)
                audio_->nb_channels = 2;
        }
    }

    TOVU_VIDEO_STREAM *video_;
    TOVU_AUDIO_STREAM *audio_;
    Place video_at_, audio_at_;
    unsigned long cur_ip_ = 0;
    uint16_t cur_port_ = 0, cur_pt_ = 0;
    bool any_media_ = false;
    Section section_ = Section::none;
    std::string name_;
};

} // namespace

extern "C" {

int tovuExportSdp(const char *szfnSdp, const TOVU_VIDEO_STREAM *pVideo,
                  const TOVU_AUDIO_STREAM *pAudio, int iSrc)
{
    if (!szfnSdp)
        return -1;
    FILE *fp = fopen(szfnSdp, "we");
    if (!fp)
        return -1;

    std::string text;
    text.reserve(512);
    text += "v=0\n"
            "o=- 0 0 IN IPV4 0.0.0.0\n"
            "s=Tovumedia\n"
            "t=0 0\n";

    if (pVideo) {
        const TOVU_RTP_SESSION &rtp = pVideo->rtp;
        unsigned long ip = iSrc ? rtp.ulSrcIP : rtp.ulDstIP;
        unsigned port = iSrc ? rtp.usSrcPort : rtp.usDstPort;
        if (port) {
            int pt = pVideo->codec == TOVU_VIDEO_H263 ? 34 : 96;
            append_connection_and_media(&text, "video", ip, port, pt);
            const char *name = sdp_encoding_name(pVideo->codec);
            if (!name) {
                write_and_close(fp, text);
                return -1;
            }
            append_line(&text, "a=rtpmap:%d %s/90000", pt, name);
            std::string fmtp = fmtp_of(rtp);
            if (!fmtp.empty())
                append_line(&text, "a=fmtp:%d %s", pt, fmtp.c_str());
        }
    }

    if (pAudio) {
        const TOVU_RTP_SESSION &rtp = pAudio->rtp;
        unsigned long ip = iSrc ? rtp.ulSrcIP : rtp.ulDstIP;
        unsigned port = iSrc ? rtp.usSrcPort : rtp.usDstPort;
        if (port) {
            const int pt = 97;
            append_connection_and_media(&text, "audio", ip, port, pt);
            const char *name = sdp_encoding_name(pAudio->codec);
            if (!name) {
                write_and_close(fp, text);
                return -1;
            }
            int rate = audio_clock_rate(pAudio);
            int channels = pAudio->nb_channels > 0 ? pAudio->nb_channels : 1;
            append_line(&text, "a=rtpmap:%d %s/%d/%d", pt, name, rate, channels);
            if (pAudio->codec == TOVU_AUDIO_AAC)
                append_line(&text, "a=rtpmap:%d MP4A-LATM/%d/%d", pt, rate, channels);
            std::string fmtp = fmtp_of(rtp);
            if (!fmtp.empty())
                append_line(&text, "a=fmtp:%d %s", pt, fmtp.c_str());
        }
    }

    text += "\n";
    return write_and_close(fp, text) ? 0 : -1;
}

int tovuImportSdp(const char *szfnSdp, TOVU_VIDEO_STREAM *pVideo, TOVU_AUDIO_STREAM *pAudio,
                  int iDst)
{
    if (!szfnSdp)
        return -1;
    FILE *fp = fopen(szfnSdp, "re");
    if (!fp)
        return -1;
    int ret = tovuImportSdpInternal(fp, pVideo, pAudio, iDst);
    fclose(fp);
    return ret;
}

int tovuImportSdpInternal(FILE *fpSdp, TOVU_VIDEO_STREAM *pVideo, TOVU_AUDIO_STREAM *pAudio,
                          int iDst)
{
    if (pVideo)
        memset(pVideo, 0, sizeof *pVideo);
    if (pAudio)
        memset(pAudio, 0, sizeof *pAudio);
    if (!fpSdp)
        return 1;

    SdpImport import(pVideo, pAudio, iDst);
    char line[1024];
    bool line_complete = false;
    while (read_line(fpSdp, line, sizeof line, &line_complete))
        import.take_line(line, line_complete);
    return import.result();
}

} // extern "C"
