/*
 * tovu_channel_log.h - the channel log writers.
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
#endif

#endif /* TOVU_CHANNEL_LOG_H */
