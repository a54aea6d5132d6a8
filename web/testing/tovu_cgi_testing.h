/*
 * tovu_cgi_testing.h - the web interface's test hooks. Only tests link the
 * target that exports this header (tovuweb_testing).
 */
#ifndef TOVU_CGI_TESTING_H
#define TOVU_CGI_TESTING_H

#include "tovu_tchar.h"

/* the full path of the branding image "tovuoem.png" in the given folder,
 * built on first use and kept (tovuOEMLogoFileName uses the program's folder) */
LPCTSTR _tovuOEMLogoFileNameFrom(const char *dir);
/* forgets the branding image path, so the next use builds it again */
void _tovuOEMLogoReset(void);

/* true while a restart of the web server is asked for and not yet done, or
 * under way; false means that no restart comes unless another is asked for */
bool _tovuCGIRestartAhead(void);

/* The web server's time-outs from its next start: a connection idle for
 * idleSeconds is closed, one whose request headers are not in within
 * headerMilliseconds of its opening or of its previous answer, and one whose
 * request body is not in within bodyMilliseconds of its headers.  0 for any
 * gives back the service's own value. */
void _tovuCGISetTimeouts(unsigned idleSeconds, unsigned headerMilliseconds,
                         unsigned bodyMilliseconds = 0);

/* The web server's table of connections from its next start holds at most
 * this many (and each address's share at most as many); 0 gives back the
 * service's own size. */
void _tovuCGISetTable(unsigned connections);

/* The wait between a change of the server's settings and its restart, for
 * the restarts asked for after this call.  0 gives back the service's own. */
void _tovuCGISetRestartDelay(unsigned milliseconds);

#endif /* TOVU_CGI_TESTING_H */
