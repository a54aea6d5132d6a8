/*
 * tovu_host.h - this host's address, and an IPv4 address as text.
 */
#ifndef TOVU_HOST_H
#define TOVU_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

const char *Inet_ntoa(unsigned long addr);
const char *get_local_ip(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_HOST_H */
