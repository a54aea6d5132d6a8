/*
 * tovu_message.h - the program's messages on standard output.
 */
#ifndef TOVU_MESSAGE_H
#define TOVU_MESSAGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* One message of the program on standard output, in the one style of them
 * all: "TOVUL: ", the text formatted as printf's and a line feed, written in
 * one piece (messages of two threads never mix) and flushed at once. The
 * fixed texts of the start-up (banner, start-up line, failures) and the
 * timers' "timer_create %d error" are printed as they stand instead. */
void tovu_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif /* TOVU_MESSAGE_H */
