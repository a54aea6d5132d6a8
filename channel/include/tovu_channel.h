/*
 * tovu_channel.h - channel control: a configured channel started, previewed,
 * stopped, and asked for its state and status text.
 */
#ifndef TOVU_CHANNEL_H
#define TOVU_CHANNEL_H

#include <string>

#include "tovu.h"
#include "tovu_cause.h"
#include "tovu_config.h"
#include "tovu_tchar.h"


/*
 * Channel N is member N (0-based) of the document's "channels" and runs in
 * engine slot N.  Each call holds a TovuConfigLock while it reads the document.
 */
/* starts channel N: 0, -7 (a folder source without a file, or no source),
 * -8 (a bound channel with fewer targets, or no target), TOVU_ERR_UNCARRIABLE_TEXT
 * or TOVU_ERR_TEXT_TOO_LONG (a configured text, named in the channel log),
 * or the engine's result */
int tovuStartChannel(int iChannel);
/* the same start, giving back with its code the cause of a refusal: the line
 * its channel log gets (also while logging is off), when one says why */
TovuStartResult tovuStartChannelResult(int iChannel);
/* the port on which a previewing channel's transcoder serves its stream */
#define TOVU_PREVIEW_PORT 9528
/* starts the preview of channel N's first source, served on
 * TOVU_PREVIEW_PORT:
 * 0, -7 (a folder without a file), the two text codes above, or the
 * engine's result */
int tovuPreviewChannel(int iChannel);
TovuStartResult tovuPreviewChannelResult(int iChannel);
/* stops slot N + 16 first for a time-shift channel, then slot N;
 * nStopMode 0 interrupts, 1 kills */
void tovuStopChannel(int iChannel, int nStopMode);
/* stops what still runs of a channel that the document no longer has (an
 * upload took it out): both of its slots, as a stop request would (an
 * interrupt; a kill for a slot already stopping) */
void tovuStopRemovedChannel(int iChannel);
/* Why channel N is not running: the cause its slot keeps of its last end or
 * refused start (tovu_get_cause; the time-shift slot's first, for a
 * time-shift channel), "" when there is none.  A stop forgets it. */
std::string tovuGetChannelCause(int iChannel);
/* How the supervision loop starts channel N again by itself while it is
 * enabled and idle: a time-shift channel at once while its own slot is idle,
 * a folder channel at once with its next file, any other by a restart timer
 * after "autoRestart" seconds while global "autoRestart" is above 0, else
 * not at all.  The caller holds the document lock. */
typedef enum {
    TOVU_RESTART_NONE = 0,
    TOVU_RESTART_TIME_SHIFT,
    TOVU_RESTART_FOLDER,
    TOVU_RESTART_TIMER
} TOVU_RESTART;
TOVU_RESTART tovuChannelRestart(int iChannel) TOVU_REQUIRES(g_configMutex);
/* whether the supervision loop starts channel N again by itself at all
 * (tovuChannelRestart is not TOVU_RESTART_NONE) */
bool tovuChannelRestarts(int iChannel) TOVU_REQUIRES(g_configMutex);
/* the state of the channel's slot (N + 16 for time shift), else of the
 * bound host channel's slot while that one is idle */
TOVU_CHANNEL_STATE tovuGetChannelState(int iChannel);
/* the port on which channel N's transcoder serves its HTTP ("http",
 * "httpts"), HTML5 and MJPEG-over-HTTP outputs: global "httpPort" + N + 1,
 * in a type the sum cannot overflow; a start writes it into such a target's
 * address.  The caller holds the document lock. */
long long tovuChannelHttpPort(int iChannel) TOVU_REQUIRES(g_configMutex);
/* the output of channel N that the web server redirects to the port above:
 * when the channel's first target is an HTTP or HTML5 output, its address as
 * configured (document text, valid while the lock is held), else null.  The
 * caller holds the document lock. */
const char *tovuChannelRedirectedUrl(int iChannel) TOVU_REQUIRES(g_configMutex);
/* size of the status text buffer, with its NUL */
#define TOVU_STATUS_TEXT_SIZE 100
/* writes the status text of a running channel into tszStatus, a buffer of
 * TOVU_STATUS_TEXT_SIZE bytes that already holds a text (kept in some cases,
 * extended in one); the result is cut on a UTF-8 character boundary */
void tovuGetChannelStatus(int iChannel, LPTSTR tszStatus);

#endif /* TOVU_CHANNEL_H */
