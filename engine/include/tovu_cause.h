/*
 * tovu_cause.h - why a slot is not running: what a start or a preview gives
 * back, and the cause each slot keeps of its last end or refusal.
 */
#ifndef TOVU_CAUSE_H
#define TOVU_CAUSE_H

#include "tovu.h"

#include <string>

/* What a start or a preview gives back: 0 or a negative code and, for a
 * refusal, its cause: the line its channel log gets (also while logging is
 * off); empty when nothing said why. */
struct TovuStartResult {
    int code = 0;
    std::string cause;
};

/* A start's or preview's refusal with code: one line in the channel's log,
 * formatted as tovu_logf formats it, and kept as the slot's cause
 * (tovu_get_cause). Returns the code with the line as its cause. */
TovuStartResult tovu_log_refusal(int channel_id, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* tovu_transcode, giving back the cause of a refusal with its code */
TovuStartResult tovu_transcode_result(int channel_id, const TOVU_SOURCE *sources, int nb_sources,
                                      const TOVU_TARGET *const *targets, int nb_targets,
                                      int mux_mode, int b_preview);

/* The cause of the slot's last end or refusal, kept whether or not logging
 * is on: a refused start's line, or how its last transcoder ended (its last
 * error lines, then its exit code or the signal that ended it). "" while it
 * runs, after a start, and after tovu_forget_cause. */
std::string tovu_get_cause(int channel_id);
/* forgets the slot's cause, and the end of the transcoder it runs now
 * (a stop asked for by the operator) leaves none */
void tovu_forget_cause(int channel_id);

#endif /* TOVU_CAUSE_H */
