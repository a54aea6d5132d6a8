// The reading rules of the configuration document: members, elements and
// values read leniently, a null item read as absent.
#include "tovu_json_read.h"
#include "tovu_compare.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>

namespace {

int clampToInt(double d)
{
    // NaN reads as 0, other values are truncated toward zero and then saturated: -2.7 gives -2,
    // and 3e10 gives INT_MAX.
    if (std::isnan(d))
        return 0;
    d = trunc(d);
    if (d >= (double)INT_MAX)
        return INT_MAX;
    if (d <= (double)INT_MIN)
        return INT_MIN;
    return (int)d;
}

} // namespace

cJSON *jsonGetItem(const cJSON *object, const char *key)
{
    if (!cJSON_IsObject(object) || !key)
        return nullptr;
    // The scan ignores case and is linear; among duplicate keys, the first one wins.
    for (cJSON *member = object->child; member; member = member->next)
        if (member->string && tovu_strcasecmp(member->string, key) == 0)
            return member;
    return nullptr;
}

cJSON *jsonGetIndex(const cJSON *array, int index)
{
    if (!cJSON_IsArray(array) || index < 0)
        return nullptr;
    return cJSON_GetArrayItem(array, index);
}

int jsonGetListSize(const cJSON *array)
{
    return cJSON_IsArray(array) ? cJSON_GetArraySize(array) : 0;
}

int jsonGetInt(const cJSON *item)
{
    if (!item)
        return 0;
    if (cJSON_IsNumber(item))
        return clampToInt(item->valuedouble);
    if (cJSON_IsString(item) && item->valuestring) {
        // base 10 as atol reads it, but held to the int range instead of overflowing
        long v = strtol(item->valuestring, nullptr, 10);
        if (v > INT_MAX)
            return INT_MAX;
        if (v < INT_MIN)
            return INT_MIN;
        return (int)v;
    }
    // true reads as 1; false, null, arrays and objects read as 0.
    return cJSON_IsTrue(item) ? 1 : 0;
}

BOOL jsonGetBool(const cJSON *item)
{
    return cJSON_IsTrue(item) ? TRUE : FALSE;
}

const char *jsonGetText(const cJSON *item)
{
    if (cJSON_IsString(item) && item->valuestring)
        return item->valuestring;
    // Never returns null, so callers can index the result directly.
    return "";
}

float jsonGetFloat(const cJSON *item)
{
    if (!item)
        return 0.0f;
    // A present non-number gives NaN, which tells it apart from a missing item, which gives 0.
    if (!cJSON_IsNumber(item))
        return NAN;
    double d = item->valuedouble;
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return (float)d;
}
