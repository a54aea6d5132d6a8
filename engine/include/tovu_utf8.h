/*
 * tovu_utf8.h - reading and cutting UTF-8 text.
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

/* the length of the well-formed UTF-8 character at text (of at most n > 0
 * bytes), or 0 when it is none: no overlong forms, no surrogates, nothing
 * above U+10FFFF */
size_t tovu_utf8_char(const char *text, size_t n);

/* the length of the well-formed UTF-8 start of text (n bytes): n when all
 * of it is */
size_t tovu_utf8_valid_prefix(const char *text, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_UTF8_H */
