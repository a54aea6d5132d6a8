/*
 * tovu_read_int.h - the integer reader, and the value of a hexadecimal digit.
 */
#ifndef TOVU_READ_INT_H
#define TOVU_READ_INT_H

#ifdef __cplusplus
extern "C" {
#endif

/* a decimal int after optional white space and sign, as "%d" reads it, held
 * to the int range; 0 (and *out unchanged) when no digit follows */
int tovu_read_int(const char *p, int *out);
/* the same reader, telling more: 0 when no digit follows (*out and *end
 * unchanged); else *out is set, *end (when not null) points past the digits,
 * and the result is 1, or 2 when the number lay outside the int range and
 * *out holds the nearer end of it */
int tovu_parse_int(const char *p, int *out, const char **end);

/* the value of a hexadecimal digit, -1 for any other byte (ASCII only) */
int tovu_hex_digit(char c);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_READ_INT_H */
