/*
 * tovu_compare.h - case-insensitive text compares.
 */
#ifndef TOVU_COMPARE_H
#define TOVU_COMPARE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* case-insensitive comparisons in ASCII only, whatever the process locale */
int tovu_strcasecmp(const char *a, const char *b);
int tovu_strncasecmp(const char *a, const char *b, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_COMPARE_H */
