/*
 * tovu_cgi_entry.h - the entry points of the web answers: what a server
 * calls with each request it has read (the web server's intake, or a test's
 * own server).
 */
#ifndef TOVU_CGI_ENTRY_H
#define TOVU_CGI_ENTRY_H

#include <microhttpd.h>

/* routes one request and queues its answer: MHD_YES, or MHD_NO when no
   answer could be made or queued.  szPost null for a GET. */
int tovuCGI(struct MHD_Connection *conn, const char *szPath, char *szPost);

/* "/status": channel states and status texts, CPU (and GPU) load; 200 with
 * JSON. MHD_YES once queued, MHD_NO when the answer cannot be made or queued. */
enum MHD_Result tovuCGIStatus(struct MHD_Connection *conn);

/* An embedded file, "/tovuoem.png" or the "/config" download; 404 for any
 * other path. 1 when answered (also with 404), 0 when the answer could not be
 * completed (nothing queued). */
int tovuCGIDownload(struct MHD_Connection *conn, const char *szPath, const char *szArgs);

#endif /* TOVU_CGI_ENTRY_H */
