/*
 * tovu_write_all.h - whole writes to a descriptor.
 */
#ifndef TOVU_WRITE_ALL_H
#define TOVU_WRITE_ALL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* writes len bytes to fd whole, going on after a signal or a short write;
 * the number written: len, or less after a failure (errno tells why) */
size_t tovu_write_all(int fd, const void *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_WRITE_ALL_H */
