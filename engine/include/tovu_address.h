/*
 * tovu_address.h - addresses: this host's, an IPv4 address as text, and the
 * URL tests that tell whether a source or target address is a URL, and of
 * which kind.
 */
#ifndef TOVU_ADDRESS_H
#define TOVU_ADDRESS_H

#ifdef __cplusplus
extern "C" {
#endif

const char *Inet_ntoa(unsigned long addr);
const char *get_local_ip(void);

int _is_url(const char *url);
int _is_rtmp_url(const char *url);
int _is_rtp_url(const char *url);
int _is_realtime_url(const char *url);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_ADDRESS_H */
