/*
 * tovu_channels.h - how many channels the service runs.
 */
#ifndef TOVU_CHANNELS_H
#define TOVU_CHANNELS_H

/* the most channels the service runs; the engine keeps twice as many slots
 * (slot N + TOVU_MAX_CHANNELS serves channel N's time shift) */
#define TOVU_MAX_CHANNELS 16

#endif /* TOVU_CHANNELS_H */
