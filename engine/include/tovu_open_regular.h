/*
 * tovu_open_regular.h - opening a regular file for reading.
 */
#ifndef TOVU_OPEN_REGULAR_H
#define TOVU_OPEN_REGULAR_H

#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* opens path for reading when it is a regular file, without waiting on a
 * pipe in its place: the descriptor (blocking, close-on-exec), or -1 when
 * there is none or it is not a regular file; st, when given, gets its status */
int tovu_open_regular(const char *path, struct stat *st);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_OPEN_REGULAR_H */
