/*
 * tovu_channel_log.h - the channel log writers, and the cause of a refused
 * start as its channel log gets it.
 */
#ifndef TOVU_CHANNEL_LOG_H
#define TOVU_CHANNEL_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* channel logs: one line (with a time stamp when b_timestamp) in the log of
 * channel_id, tovu_NNN.log in the engine's log folder */
int tovu_log(int channel_id, int b_timestamp, const char *log_str);
int tovu_logf(int channel_id, int b_timestamp, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}

#include <string>

/* a start's or preview's refusal: one line in the channel's log, formatted
 * as tovu_logf formats it, and noted as the start's cause */
void tovu_log_refusal(int channel_id, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The cause of a refused start as its channel log gets it: each refusal that
 * the engine logs (tovu_log_error) or that channel control logs
 * (tovu_log_refusal) is noted for the calling thread, whether or not logging
 * is on.  tovu_take_refusal gives the last one noted since the previous take,
 * or "", and forgets it; whoever asks for a start takes it once before and
 * once after, and can so tell why the start was refused. */
std::string tovu_take_refusal(void);
#endif

#endif /* TOVU_CHANNEL_LOG_H */
