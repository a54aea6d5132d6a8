/*
 * tovu_utf8.h - cutting UTF-8 text to a length.
 */
#ifndef TOVU_UTF8_H
#define TOVU_UTF8_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* the length of text (len bytes) cut to at most max bytes, never inside a
 * UTF-8 character: a cut that would land on a continuation byte moves back
 * to the start of its character */
size_t tovu_utf8_cut(const char *text, size_t len, size_t max);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_UTF8_H */
