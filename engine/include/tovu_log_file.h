/*
 * tovu_log_file.h - the rules every log file of this program keeps (the
 * channel logs and the web request log): once the current file has passed
 * TOVU_LOG_ROTATE_SIZE bytes it becomes the newest of at most
 * TOVU_LOG_ARCHIVES numbered archives (1 the oldest), the oldest going, and
 * a log file is for its owner's eyes only, also where an older file let
 * others read it.
 */
#ifndef TOVU_LOG_FILE_H
#define TOVU_LOG_FILE_H

#include <sys/types.h>

#include <functional>
#include <string>

#define TOVU_LOG_ROTATE_SIZE 5000000
#define TOVU_LOG_ARCHIVES 9
#define TOVU_LOG_MODE 0600

/* names a log's archives, 1 and up; false when the name does not fit (such a
   name is refused, never cut: a cut name would be another file) */
typedef std::function<bool(int archive, std::string *name)> TovuLogNames;

/* Before an append: when the current file (named by its caller) has passed
   TOVU_LOG_ROTATE_SIZE bytes it becomes the newest archive; with all archives there the oldest is
   deleted and the others move down by one.  Rename and delete failures are
   ignored; a name that does not fit ends the rotation.  Returns the size the
   current file had (0 when absent). */
off_t tovu_log_rotate(const std::string &current, const TovuLogNames &names);

/* opens a log file for appending (O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC
   and the flags given), created with TOVU_LOG_MODE, and takes away what an
   older file let others do; *size (when given) is its size once opened, -1
   when unknown.  -1 with errno set when it cannot be opened. */
int tovu_log_open(const std::string &path, int flags, off_t *size);

#endif /* TOVU_LOG_FILE_H */
