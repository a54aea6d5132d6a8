/*
 * tovu_json_read.h - the reading rules of the configuration document: a
 * member by name, an element by position, a list's size, and the lenient
 * reads of a value.  Every reader takes a null item, so lookups chain:
 * jsonGetInt(jsonGetItem(jsonGetItem(g_jsonConfig, "global"), "httpPort")).
 */
#ifndef TOVU_JSON_READ_H
#define TOVU_JSON_READ_H

#include <cjson/cJSON.h>

#include "tovu_tchar.h"

/* member of an object by name, ASCII case ignored, the first of equal names; null when absent */
cJSON *jsonGetItem(const cJSON *object, const char *key);
/* element of a JSON array by position from 0; null when absent or not an array */
cJSON *jsonGetIndex(const cJSON *array, int index);
/* number of elements of a JSON array; 0 for anything else */
int jsonGetListSize(const cJSON *array);
/* lenient integer: number truncated toward zero, string read in base 10, true 1, else 0 */
int jsonGetInt(const cJSON *item);
/* on only when the item is JSON true */
BOOL jsonGetBool(const cJSON *item);
/* the item's string; "" when absent or not a string (never null) */
const char *jsonGetText(const cJSON *item);
/* number as float; 0 when absent, NaN for any other type */
float jsonGetFloat(const cJSON *item);

#endif /* TOVU_JSON_READ_H */
