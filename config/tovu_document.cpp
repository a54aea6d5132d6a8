// The shape of the configuration document: where "global", the channels
// and their parts are found, and how a member is set in place.
#include "tovu_document.h"
#include "tovu_json_read.h"
#include "tovu_helpers.h"

/* ---------------------------------------------------------------- any document */

cJSON *tovuDocGlobal(const cJSON *doc)
{
    // Looks up the "global" member; jsonGetItem matches the key regardless of case and gives null
    // when doc is not an object.
    return jsonGetItem(doc, "global");
}

cJSON *tovuDocGlobalItem(const cJSON *doc, const char *key)
{
    // When "global" is missing, the inner lookup gives null and the outer one then gives null as
    // well, so every key reads as absent.
    return jsonGetItem(tovuDocGlobal(doc), key);
}

int tovuDocChannelCount(const cJSON *doc)
{
    // A missing "channels" member, or one that is not an array, counts as zero channels.
    return jsonGetListSize(jsonGetItem(doc, "channels"));
}

cJSON *tovuDocChannel(const cJSON *doc, int iChannel)
{
    if (iChannel < 0)
        return nullptr;
    return jsonGetIndex(jsonGetItem(doc, "channels"), iChannel);
}

/* ---------------------------------------------------------------- the installed document */

int tovuDocHttpPort(const cJSON *doc)
{
    int port = jsonGetInt(tovuDocGlobalItem(doc, "httpPort"));
    // jsonGetInt reads a missing item, null, false or a non-numeric string as 0, and all of these
    // fall back to the default port; a string "8080" reads as 8080.
    return port != 0 ? port : TOVU_DEFAULT_HTTP_PORT;
}

int tovuHttpPort(void)
{
    return tovuDocHttpPort(g_jsonConfig);
}

cJSON *tovuGlobal(void)
{
    return tovuDocGlobal(g_jsonConfig);
}

cJSON *tovuGlobalItem(const char *key)
{
    return tovuDocGlobalItem(g_jsonConfig, key);
}

int tovuChannelCount(void)
{
    return tovuDocChannelCount(g_jsonConfig);
}

cJSON *tovuChannelItem(int iChannel)
{
    return tovuDocChannel(g_jsonConfig, iChannel);
}

cJSON *tovuChannelInput(int iChannel)
{
    return jsonGetItem(tovuChannelItem(iChannel), "input");
}

cJSON *tovuChannelOutput(int iChannel)
{
    return jsonGetItem(tovuChannelItem(iChannel), "output");
}

cJSON *tovuChannelFirstSource(int iChannel)
{
    // Takes element 0 of input.sources; a null at any step of the chain gives null.
    return jsonGetIndex(jsonGetItem(tovuChannelInput(iChannel), "sources"), 0);
}

bool tovuChannelEnabled(int iChannel)
{
    // Only a JSON true enables a channel; the string "true" or the number 1 reads as false.
    return jsonGetBool(jsonGetItem(tovuChannelItem(iChannel), "enable"));
}

bool tovuChannelTimeShift(int iChannel)
{
    // Any value that reads as a non-zero int turns time shift on: true, 2, or "1" all count, while
    // "yes" reads as 0.
    return jsonGetInt(jsonGetItem(tovuChannelOutput(iChannel), "timeShift")) != 0;
}

bool tovuIsFolderUrl(const char *url)
{
    // jsonGetText gives "" for a missing url, so the url[0] test rejects it before stat is
    // reached.
    return url && url[0] && isDirectory(url);
}

bool tovuIsFolderSource(int iChannel)
{
    return tovuIsFolderUrl(jsonGetText(jsonGetItem(tovuChannelFirstSource(iChannel), "url")));
}

/* ---------------------------------------------------------------- writes */

bool tovuSetMember(cJSON *object, const char *key, cJSON *value)
{
    // The function owns value from here on: on every failure path it is deleted, and on success it
    // is linked into object.
    if (!value)
        return false;
    cJSON *member = object && key ? jsonGetItem(object, key) : nullptr;
    if (!member) {
        // An absent key gets a new member, but only when object really is an object.
        if (cJSON_IsObject(object) && key && cJSON_AddItemToObject(object, key, value))
            return true;
        cJSON_Delete(value);
        return false;
    }
    // the new value takes over the member's own name, spelled as it was
    if (!(value->type & cJSON_StringIsConst))
        cJSON_free(value->string);
    // The matched member's name moves to value, together with its const flag, so a lookup with key
    // "HTTPPORT" keeps the spelling "httpPort" in the document.
    value->string = member->string;
    value->type = (value->type & ~cJSON_StringIsConst) | (member->type & cJSON_StringIsConst);
    // The member gives up its name and flag, so deleting it inside the replace below cannot free
    // the name that value now holds.
    member->string = nullptr;
    member->type &= ~cJSON_StringIsConst;
    cJSON_ReplaceItemViaPointer(object, member, value);
    return true;
}

bool tovuSetMemberBool(cJSON *object, const char *key, bool on)
{
    // cJSON_CreateBool can return null; tovuSetMember then returns false without touching the
    // object.
    return tovuSetMember(object, key, cJSON_CreateBool(on));
}

bool tovuSetMemberNumber(cJSON *object, const char *key, double value)
{
    return tovuSetMember(object, key, cJSON_CreateNumber(value));
}
