/*
 * tovu_transcoder.h - the transcoder's file name and the handshake the engine
 * writes to it.
 */
#ifndef TOVU_TRANSCODER_H
#define TOVU_TRANSCODER_H

/* handshake token written to the transcoder before its argument string */
#define TOVU_HANDSHAKE_TOKEN "kfRwa_3861 "
/* file name of the transcoder executable, in the transcoder folder */
#define TOVU_TRANSCODER_FNAME "tovul.so"

#endif /* TOVU_TRANSCODER_H */
