/*
 * tovu_url.h - the URL tests: whether a source or target address is a URL,
 * and of which kind.
 */
#ifndef TOVU_URL_H
#define TOVU_URL_H

#ifdef __cplusplus
extern "C" {
#endif

int _is_url(const char *url);
int _is_rtmp_url(const char *url);
int _is_rtp_url(const char *url);
int _is_realtime_url(const char *url);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_URL_H */
