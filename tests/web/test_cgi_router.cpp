// The API router: output redirect, login check, login form and page, the
// route table, the configuration upload and the channel request's checks.
#include "tovu_helpers.h"
#include "fixtures/cgi_test_util.h"
#include "fixtures/http_client.h"

using namespace cgitest;

namespace {

// Builds a minimal document around the given "global" members and channel list, e.g.
// withGlobal("\"log\": 1") gives {"name": "t", "global": {"log": 1}, "channels": []}; an empty
// global gives an empty object.
std::string withGlobal(const std::string &global, const std::string &channels = "")
{
    return "{\"name\": \"t\", \"global\": {" + global + "}, \"channels\": [" + channels + "]}";
}

// a channel that passes the channel check, with its first output as given
std::string channel(const std::string &format = "udp", const std::string &url = "udp://127.0.0.1:5000")
{
    // The channel is disabled and reads UDP on port 4000, and only its first output's format and
    // URL vary, so the redirect tests can place HTTP outputs wherever they need them.
    return "{\"enable\": false, \"input\": {\"sources\": [{\"format\": \"udp\", \"url\": "
           "\"udp://127.0.0.1:4000\"}]}, \"output\": {\"targets\": [{\"format\": \"" + format +
           "\", \"url\": \"" + url + "\", \"video\": {\"codec\": \"h264\"}, \"audio\": {\"codec\": \"aac\"}}]}}";
}

// Joins n default channels, so channels(16) fills sixteen slots for the range test; n of 0 or less
// gives an empty list.
std::string channels(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? ", " : "") + channel();
    return out;
}

// The login page, compared byte for byte, so any change to its markup must be made here as well.
const std::string kLoginPage =
    "<html>\n<head>\n<title>" + std::string(tovuAppTitle()) + "</title>\n</head>\n"
    "<body>\n<div style=\"width: 100%; position: absolute; top: 30%; text-align: center\">\n"
    "<h2>TOVUL Login Authentication</h2>\n"
    "<form action=\"login\" method=\"post\">\n <input type=\"password\" name=\"auth\" required>\n"
    " <input type=\"submit\" value=\"Login\">\n</form></div>\n</body>\n</html>";

// A reply counts as the login page only with status 200, the HTML content type and exactly this
// body.
bool isLoginPage(const Reply &r)
{
    return r.status == 200 && r.header("content-type") == "text/html; charset=utf-8" && r.body == kLoginPage;
}

std::string cookie(const std::string &value)
{
    // A raw header line ending in CRLF, in the form the extra-headers argument of get and post
    // takes.
    return "Cookie: " + value + "\r\n";
}

} // namespace

// Adds nothing to CgiServer; it only gives these tests their own suite name.
class CgiRouter : public CgiServer {};

TEST_F(CgiRouter, DecodeAndEncode)
{
    // '+' becomes a space and %XX decodes in either case, while an escape that is cut short or not
    // hex stays as written.
    EXPECT_EQ(_urlDecode("a+b%40c%2bd%2Be"), "a b@c+d+e");
    EXPECT_EQ(_urlDecode("50%"), "50%");
    EXPECT_EQ(_urlDecode("%zz%4"), "%zz%4");
    const char *secrets[] = {"a+b", "100% sure", "x;y=z", "line\r\nbreak", "caf\xc3\xa9", "\"q\"\\,"};
    // Each secret must survive encoding and decoding unchanged, and its encoded form must hold no
    // character that would end or split a cookie value.
    for (const char *s : secrets) {
        std::string enc = tovuCGICookieEncode(s);
        EXPECT_EQ(_urlDecode(enc.c_str()), s);
        EXPECT_EQ(enc.find_first_of(" ;,\"\\\r\n+"), std::string::npos) << enc;
    }
}

TEST_F(CgiRouter, AuthChecksTheCookie)
{
    // The password holds '@' and a space, so the cases below reach it through %40, a raw '@', '+'
    // or %20.
    install(withGlobal("\"loginPass\": \"a@b c\""));
    struct Case {
        const char *cookies;
        bool ok;
    } cases[] = {
        {"auth=a%40b+c", true},
        {"x=1&auth=a%40b%20c", true},
        {"x=1; auth=a@b+c", true},
        {"Auth=a%40b+c", false},     // the name is case sensitive
        {"xauth=a%40b+c", false},
        {"auth=a%40b", false},
        {"auth=a%40b+cd", false},
        {"auth=", false},
        {"", false},
        {"auth=wrong&auth=a%40b+c", false},   // the first "auth=" decides
    };
    for (const Case &c : cases)
        EXPECT_EQ(tovuCGIAuth(c.cookies) != 0, c.ok) << c.cookies;

    install(withGlobal("\"loginPass\": \"50%\""));
    EXPECT_TRUE(tovuCGIAuth("auth=50%"));   // a lone "%" is kept
    // An empty password, one that is not text and one that is absent all mean there is no
    // password, so even an empty cookie passes.
    for (const char *none : {"\"loginPass\": \"\"", "\"loginPass\": 5", ""}) {
        install(withGlobal(none));
        EXPECT_TRUE(tovuCGIAuth("")) << none;
    }
}

TEST_F(CgiRouter, RedirectLocations)
{
    // Each location keeps the output's host and takes httpPort plus the channel's 1-based
    // position: the 2nd channel gives 9529, the 3rd 9530 and the 5th 9532.
    install(withGlobal("\"httpPort\": 9527",
                       channel("udp", "udp://10.0.0.1:5000/tovu_ch1") + ", " +
                           channel("html5", "http://192.168.1.5/tovu_ch2") + ", " +
                           channel("http", "http://192.168.1.5:9527/tovu_ch3") + ", " +
                           channel("httpts", "http://other:80/tovu_ch3") + ", " +
                           channel("http", "http://[fe80::1]:8000/v6")));
    struct Case {
        const char *path;
        const char *location;   // null: no redirect
    } cases[] = {
        {"/tovu_ch1", nullptr},                         // not an HTTP output
        {"/tovu_ch2", "http://192.168.1.5:9529"},       // no port of its own: cut at the path
        {"/TOVU_CH3", "http://192.168.1.5:9530"},       // the first match wins
        {"/v6", "http://[fe80::1]:9532"},
        {"/tovu_ch", nullptr},
        {"/", nullptr},
    };
    for (const Case &c : cases) {
        std::string loc;
        // A nonzero return means a redirect, and only then is loc checked.
        EXPECT_EQ(tovuCGIRedirectLocation(c.path, loc) != 0, c.location != nullptr) << c.path;
        if (c.location) {
            EXPECT_EQ(loc, c.location) << c.path;
        }
    }
}

TEST_F(CgiRouter, RedirectComesBeforeTheLogin)
{
    // Channel 1 redirects to 9527 + 1 = 9528. The password is set and no cookie is sent, yet the
    // 301 arrives, so the redirect is checked before the login.
    install(withGlobal("\"httpPort\": 9527, \"loginPass\": \"pw\"",
                       channel("html5", "http://127.0.0.1:9527/live")));
    start();
    Reply r = get("/LIVE");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("location"), "http://127.0.0.1:9528");
    EXPECT_EQ(r.body, "");
}

TEST_F(CgiRouter, WithoutPasswordEverythingIsServed)
{
    install(withGlobal(""));
    start();
    Reply r = get("/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(get("/").status, 200);
}

TEST_F(CgiRouter, LoginPageAndForm)
{
    install(withGlobal("\"loginPass\": \"a@b c\""));
    start();
    // With a password, every path gives the login page, unknown ones included, so the login check
    // runs before routing; "/logix" is not taken as "/login".
    for (const char *path : {"/status", "/", "/config", "/channel1?start", "/logix", "/nothing"})
        EXPECT_TRUE(isLoginPage(get(path))) << path;
    EXPECT_TRUE(isLoginPage(post("/logix", "auth=a%40b+c")));

    // the form: the posted value becomes the cookie as it was encoded
    for (const char *path : {"/login", "/LOGIN", "/login/x"}) {
        // "/LOGIN" and "/login/x" reach the form as well, so the match ignores case and accepts a
        // further path segment.
        Reply r = post(path, "auth=a%40b+c", "Content-Type: application/x-www-form-urlencoded\r\n");
        EXPECT_EQ(r.status, 301) << path;
        EXPECT_EQ(r.header("location"), "/") << path;
        EXPECT_EQ(r.header("set-cookie"), "auth=a%40b+c") << path;
    }
    // no first "auth" field, or no body: back to "/" without a cookie
    for (const char *body : {"", "user=x&auth=y", "&&"}) {
        Reply r = post("/login", body);
        EXPECT_EQ(r.status, 301) << body;
        EXPECT_FALSE(r.has("set-cookie")) << body;
    }
    // A GET to the form also sends the browser to "/" and sets nothing.
    Reply g = get("/login");
    EXPECT_EQ(g.status, 301);
    EXPECT_FALSE(g.has("set-cookie"));
    // raw bytes a cookie cannot carry are re-encoded, to the same password
    Reply raw = post("/login", "auth=a@b c;");
    EXPECT_EQ(raw.header("set-cookie"), "auth=a%40b%20c%3B");

    // with the form's cookie every path is served
    Reply s = get("/status", cookie("auth=a%40b+c"));
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.header("content-type"), "application/json");
    // The cookie name is case sensitive here too, so "Auth" gets the login page.
    EXPECT_TRUE(isLoginPage(get("/status", cookie("Auth=a%40b+c"))));
}

TEST_F(CgiRouter, UploadedPasswordKeepsTheUploaderLoggedIn)
{
    for (const char *pass : {"plain", "a+b", "50%", "x;y", "two words", "line\\nbreak", "caf\\u00e9"}) {
        install(withGlobal(""));
        start();
        std::string body = withGlobal(std::string("\"loginPass\": \"") + pass + "\"");
        Reply r = post("/config", body);
        ASSERT_EQ(r.status, 200) << pass;
        std::string set = r.header("set-cookie");
        ASSERT_EQ(set.compare(0, 5, "auth="), 0) << set;
        // The header value goes back unchanged as the Cookie, and the JSON content type shows the
        // status page was served rather than the login page.
        Reply s = get("/status", cookie(set));
        EXPECT_EQ(s.header("content-type"), "application/json") << pass << " -> " << set;
        // Stopping the server lets the next round start it again.
        tovuStopCGI();
    }
}

TEST_F(CgiRouter, RoutesIgnoreTheMethodExceptForConfig)
{
    install(withGlobal(""));
    start();
    // A POST is routed like a GET, and the path ignores case.
    Reply r = post("/STATUS", "ignored");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(get("/web/index.html").status, 404);
}

TEST_F(CgiRouter, ConfigurationUpload)
{
    install(withGlobal("\"memo\": \"old\""));
    // Exporting first makes the file match the installed document, so "before" is the saved form
    // that a failed upload must leave alone.
    ASSERT_EQ(tovuExportConfig(nullptr), 0);
    const std::string before = cfgtest::readFile(configFile());
    start();

    // not JSON: a bare 400 whose reason header says so; the document and the
    // file stay
    for (const char *target : {"/config", "/config?import"}) {
        // Truncated JSON is refused the same way for a plain upload and for an import.
        Reply bad = post(target, "{\"global\": ");
        EXPECT_EQ(bad.status, 400) << target;
        EXPECT_EQ(bad.body, "") << target;
        EXPECT_FALSE(bad.has("content-type")) << target;
        EXPECT_EQ(bad.reason(), "the change was not applied: the configuration is not JSON") << target;
        EXPECT_EQ(cfgtest::readFile(configFile()), before) << target;
    }
    EXPECT_NE(cfgtest::compact(g_jsonConfig).find("old"), std::string::npos);

    // an upload answers the normalised document and saves it
    Reply ok = post("/config", withGlobal("\"memo\": \"new\"", channel()));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("content-type"), "application/json");
    EXPECT_FALSE(ok.has("set-cookie"));
    // The answer is the document as it is held after the upload, and the file holds the same text.
    EXPECT_EQ(ok.body, cfgtest::printed(g_jsonConfig));
    EXPECT_EQ(cfgtest::readFile(configFile()), ok.body);

    // an import answers 301 to "/" with an empty body
    Reply imp = post("/config?IMPORT", withGlobal("\"memo\": \"imported\""));
    EXPECT_EQ(imp.status, 301);
    EXPECT_EQ(imp.header("location"), "/");
    EXPECT_EQ(imp.header("content-type"), "application/json");
    EXPECT_EQ(imp.body, "");
    EXPECT_NE(cfgtest::readFile(configFile()).find("imported"), std::string::npos);
}

TEST_F(CgiRouter, ChannelNumbersOutOfRange)
{
    // With sixteen channels only 1 to 16 are valid. Zero, 17, a negative, an overflowing number, a
    // missing number and "channels" all get an empty 404.
    install(withGlobal("", channels(16)));
    start();
    for (const char *target : {"/channel0?start", "/channel17?start", "/channels", "/channel-1?start",
                               "/channel99999999999999?start", "/CHANNEL?stop"}) {
        Reply r = get(target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, "") << target;
    }
}

TEST_F(CgiRouter, AnswersSayKeepAliveFirstOnHttp11)
{
    // browsers ask in HTTP/1.1, where the library drops an ordinary
    // "Connection" header: the router's own answers must still name it first
    install(withGlobal("\"loginPass\": \"pw\"", channels(1)));
    start();
    // Unlike get(), this client speaks HTTP/1.1.
    HttpClient http11(kPort);
    for (const char *target : {"/", "/status"}) { // the login page, whatever the path
        SCOPED_TRACE(target);
        HttpAnswer a;
        ASSERT_TRUE(http11.get(target, a));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Connection"), "Keep-Alive");
        // The header order is checked by position in the raw answer.
        EXPECT_LT(a.indexOf("Connection"), a.indexOf("Content-Type"));
    }
    // The password is dropped while the server runs, so the next request reaches the channel route
    // without a cookie.
    install(withGlobal("", channels(1)));
    HttpAnswer a;
    ASSERT_TRUE(http11.get("/channel1?nothing", a)); // a channel answer: no action, "OK"
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Connection"), "Keep-Alive");
}
