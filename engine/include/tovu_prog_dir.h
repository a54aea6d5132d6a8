/*
 * tovu_prog_dir.h - the folder of the running program.
 */
#ifndef TOVU_PROG_DIR_H
#define TOVU_PROG_DIR_H

#ifdef __cplusplus
extern "C" {
#endif

/* the folder of the running program, without a final "/" ("" for the root) */
const char *tovu_get_prog_dir(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_PROG_DIR_H */
