/*
 * tovu_timer.h - one-shot timers.
 */
#ifndef TOVU_TIMER_H
#define TOVU_TIMER_H

#include <signal.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* a one-shot timer that runs func on a new thread ms milliseconds from now,
 * with id as the sigval's int. 0 when it cannot be created or armed: then
 * "timer_create %d error" (or "timer_settime %d error") with id is printed,
 * followed by a line naming what (e.g. "restart timer of channel 3") and the
 * system's error text */
timer_t tovu_one_shot_timer(int id, long ms, void (*func)(union sigval), const char *what);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_TIMER_H */
