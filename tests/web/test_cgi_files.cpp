// The embedded web files, the branding image and the configuration download,
// spoken to over HTTP on a loopback libmicrohttpd server.
#include "fixtures/test_config_util.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <utility>

#include "fixtures/http_client.h"
#include "fixtures/web_server.h"
#include "tovu_cgi_internal.h"
#include "tovu_cgi_testing.h"

using namespace cfgtest;

namespace {

// Checks the embedded web-file table and what the loopback server answers for it: content types,
// cache and attachment headers, name matching, the branding image read from disk, the block reader
// that streams it, and the configuration download. The CgiFilesTest fixture brings up a server and
// a client for each test and calls _tovuOEMLogoReset before and after it. kRows is matched row by
// row against g_cgiFiles and the built files on disk; the HTTP tests then compare served bodies
// with those table bytes. Icons are decoded with libpng, and the last test loads the page in node
// and reads its report.
const std::string kWebBuild = TOVU_WEB_BUILD_DIR;
const std::string kWebSource = std::string(TOVU_SOURCE_DIR) + "/web/client";

// Every request goes through server.port(), so SetUp stops the test with a fatal assert if the
// server did not come up.
class CgiFilesTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        ASSERT_TRUE(server.ok());
        _tovuOEMLogoReset();
    }
    void TearDown() override
    {
        _tovuOEMLogoReset();
        ConfigTest::TearDown();
    }

    // A failed transfer is only a non-fatal failure here, and the default HttpAnswer is still
    // returned, so the caller's own status checks fail as well.
    HttpAnswer get(const std::string &target)
    {
        HttpAnswer ans;
        EXPECT_TRUE(client.get(target, ans)) << target;
        return ans;
    }

    // server is declared before client, and members are built in declaration order, so
    // server.port() is ready when client is initialized.
    TestWebServer server;
    HttpClient client{server.port(), true};
};

// the built file each row serves
struct Row {
    const char *name;
    const char *built;
};
// The order must match g_cgiFiles, because the tests below use row numbers: 0 is the page, 2 is
// main.js, 16 is cancel.png and 17 is jQuery. A served name can differ from its built file, as
// main.js is served from main.min.js.
const Row kRows[] = {
    {"index.html", "index.html"},
    {"style.css", "style.css"},
    {"main.js", "main.min.js"},
    {"colResizable-1.6.js", "colResizable-1.6.min.js"},
    {"running.png", "running.png"},
    {"idle.png", "idle.png"},
    {"stopping.png", "stopping.png"},
    {"start.png", "start.png"},
    {"preview.png", "preview.png"},
    {"stop.png", "stop.png"},
    {"settings.png", "settings.png"},
    {"help.png", "help.png"},
    {"create.png", "create.png"},
    {"remove.png", "remove.png"},
    {"edit.png", "edit.png"},
    {"apply.png", "apply.png"},
    {"cancel.png", "cancel.png"},
    {"jquery-" TOVU_JQUERY_VERSION ".min.js", "jquery-" TOVU_JQUERY_VERSION ".min.js"},
};

} // namespace

TEST(CgiFileTable, RowsInOrderWithTheBuiltBytes)
{
    // The count is checked first so that indexing kRows by TOVU_CGI_FILES cannot run past it;
    // g_cgiFiles has one more entry, a closing row with no name and size 0.
    ASSERT_EQ(sizeof kRows / sizeof kRows[0], (size_t)TOVU_CGI_FILES);
    for (int i = 0; i < TOVU_CGI_FILES; i++) {
        SCOPED_TRACE(kRows[i].name);
        ASSERT_NE(g_cgiFiles[i].szFile, nullptr);
        EXPECT_STREQ(g_cgiFiles[i].szFile, kRows[i].name);
        std::string built = readFile(kWebBuild + "/" + kRows[i].built);
        ASSERT_FALSE(built.empty());
        ASSERT_EQ(g_cgiFiles[i].nSize, (int)built.size());
        EXPECT_EQ(std::string((const char *)g_cgiFiles[i].buf, (size_t)g_cgiFiles[i].nSize), built);
    }
    EXPECT_EQ(g_cgiFiles[TOVU_CGI_FILES].szFile, nullptr);
    EXPECT_EQ(g_cgiFiles[TOVU_CGI_FILES].nSize, 0);
    // the page is served as written with jQuery's version and hash filled
    // in, the style sheet exactly as written, jQuery as the npm package
    // ships it (the page checks it against the CDN's hash)
    std::string page = readFile(kWebSource + "/index.html");
    // Each placeholder must occur at least once before every occurrence is replaced, so a page
    // that lost a placeholder fails here rather than matching by chance.
    const std::pair<std::string, std::string> fills[] = {
        {"@TOVU_JQUERY_VERSION@", TOVU_JQUERY_VERSION},
        {"@TOVU_JQUERY_INTEGRITY@", TOVU_JQUERY_INTEGRITY}};
    for (const auto &fill : fills) {
        ASSERT_NE(page.find(fill.first), std::string::npos) << fill.first;
        for (size_t at; (at = page.find(fill.first)) != std::string::npos;)
            page.replace(at, fill.first.size(), fill.second);
    }
    EXPECT_EQ(readFile(kWebBuild + "/index.html"), page);
    EXPECT_EQ(readFile(kWebBuild + "/style.css"), readFile(kWebSource + "/style.css"));
    EXPECT_EQ(readFile(kWebBuild + "/jquery-" TOVU_JQUERY_VERSION ".min.js"),
              readFile(std::string(TOVU_SOURCE_DIR) + "/node_modules/jquery/dist/jquery.min.js"));
}

// Only the text after the last dot counts, and the match is case-sensitive: "x.JS" falls back to
// the HTML default, "x.png.js" is JavaScript, and a name with no dot, or an empty one, gets HTML
// as well.
TEST(CgiFileTable, ContentTypeByTheLastDot)
{
    const struct {
        const char *name, *type;
    } cases[] = {
        {"main.js", "text/javascript"},     {"style.css", "text/css"},
        {"a.b.png", "image/png"},           {"index.html", "text/html; charset=utf-8"},
        {"x.JS", "text/html; charset=utf-8"}, {"x.png.js", "text/javascript"},
        {"noext", "text/html; charset=utf-8"}, {"", "text/html; charset=utf-8"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(tovuCGIDownloadExt(c.name), c.type) << c.name;
}

// Lookup ignores case, and /Main.JS still gets text/javascript even though
// tovuCGIDownloadExt("x.JS") gives HTML, so the type does not come from the requested spelling.
TEST_F(CgiFilesTest, ServesEmbeddedFilesByNameIgnoringCase)
{
    // the page is asked for anew at every load (an ended login then reaches
    // the login page); what it loads is kept for a day
    const char *page = "no-cache", *day = "max-age=86400";
    const struct {
        const char *target;
        int row;
        const char *type, *cache;
    } cases[] = {
        {"/index.html", 0, "text/html; charset=utf-8", page},
        {"/INDEX.HTML", 0, "text/html; charset=utf-8", page},
        {"/Main.JS", 2, "text/javascript", day},
        {"/style.css", 1, "text/css", day},
        {"/colresizable-1.6.JS", 3, "text/javascript", day},
        {"/Cancel.PNG", 16, "image/png", day},
        {"/jquery-" TOVU_JQUERY_VERSION ".min.js", 17, "text/javascript", day},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        HttpAnswer a = get(c.target);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), c.type);
        EXPECT_EQ(a.header("Cache-Control"), c.cache);
        EXPECT_EQ(a.header("Connection"), "Keep-Alive");
        EXPECT_FALSE(a.has("Content-Disposition"));
        EXPECT_EQ(a.body, std::string((const char *)g_cgiFiles[c.row].buf,
                                      (size_t)g_cgiFiles[c.row].nSize));
        // our headers come in their fixed order
        EXPECT_LT(a.indexOf("Connection"), a.indexOf("Content-Type"));
        EXPECT_LT(a.indexOf("Content-Type"), a.indexOf("Cache-Control"));
    }
}

// Only the served names in kRows are found: built names such as main.min.js, folder prefixes, a
// trailing slash and a doubled slash all miss.
TEST_F(CgiFilesTest, UnknownNamesAndFoldersGiveAnEmpty404)
{
    for (const char *target : {"/main.min.js", "/web/index.html", "/colResizable-1.6.min.js",
                               "/index.htm", "/nothing", "/index.html/", "//index.html"}) {
        SCOPED_TRACE(target);
        HttpAnswer a = get(target);
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.body, "");
        EXPECT_FALSE(a.has("Content-Type"));
        EXPECT_FALSE(a.has("Cache-Control"));
    }
}

// Going by these cases, the check is a case-sensitive search for "dl=1" anywhere in the arguments:
// "?xdl=1" and "?dl=10" attach, while "?DL=1" and a bare "?dl" do not.
TEST_F(CgiFilesTest, DlOneAnywhereInTheArgumentsAddsTheDisposition)
{
    const struct {
        const char *query;
        bool attached;
    } cases[] = {
        {"?dl=1", true},   {"?xdl=1", true}, {"?dl=10", true}, {"?a=b&dl=1", true},
        {"?dl=0", false},  {"?DL=1", false}, {"?dl", false},   {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        HttpAnswer a = get(std::string("/style.css") + c.query);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.has("Content-Disposition"), c.attached);
        if (c.attached) {
            EXPECT_EQ(a.header("Content-Disposition"), "attachment");
            EXPECT_LT(a.indexOf("Cache-Control"), a.indexOf("Content-Disposition"));
        }
    }
}

namespace {

// a full decode of a PNG: size, and whether it draws anything
struct Decoded {
    bool ok = false;
    unsigned width = 0, height = 0;
    size_t colours = 0, opaque = 0;
};

// libpng's simplified API is asked for RGBA output, so every pixel is four bytes; if either read
// step fails, ok stays false.
Decoded decodePng(const std::string &bytes)
{
    Decoded d;
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return d;
    img.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&img);
        return d;
    }
    d.ok = true;
    d.width = img.width;
    d.height = img.height;
    std::set<uint32_t> seen;
    // A colour counts only when its alpha is above zero, packed as 24-bit RGB with alpha left out,
    // so two shades of one hue differing only in transparency are one colour.
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        if (px[i + 3] == 255)
            d.opaque++;
        if (px[i + 3] > 0)
            seen.insert((uint32_t)px[i] << 16 | (uint32_t)px[i + 1] << 8 | px[i + 2]);
    }
    d.colours = seen.size();
    return d;
}

} // namespace

TEST_F(CgiFilesTest, EveryIconDecodesAtItsSizeAndDrawsSomething)
{
    // the state icons sit beside status texts, the others on buttons
    const struct {
        const char *name;
        unsigned size;
    } icons[] = {
        {"running", 16}, {"idle", 16},     {"stopping", 16}, {"preview", 16}, {"start", 20},
        {"stop", 20},    {"settings", 20}, {"help", 20},     {"create", 20},  {"remove", 20},
        {"edit", 20},    {"apply", 20},    {"cancel", 20},
    };
    for (const auto &icon : icons) {
        SCOPED_TRACE(icon.name);
        HttpAnswer a = get(std::string("/") + icon.name + ".png");
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "image/png");
        Decoded d = decodePng(a.body);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, icon.size);
        EXPECT_EQ(d.height, icon.size);
        EXPECT_GE(d.colours, 2u);                        // a drawing, not a flat tile
        // For a 20-pixel icon that means at least 400 / 8 = 50 fully opaque pixels; for a 16-pixel
        // icon, 256 / 8 = 32.
        EXPECT_GE(d.opaque, icon.size * icon.size / 8);  // and a visible one
    }
}

TEST_F(CgiFilesTest, BrandingImagePresentMissingEmptyOrNotAFile)
{
    TempDir dir;
    const std::string logo = dir / "tovuoem.png";
    // larger than several of the reader's blocks, so the stream is pulled in pieces
    std::string bytes;
    // The bytes vary with i, so a block that is read twice or skipped changes the body that is
    // compared.
    for (int i = 0; i < 50000; i++)
        bytes += (char)(i * 7 + i / 251);

    const struct {
        const char *what;
        int kind; // 0 missing, 1 empty, 2 folder, 3 file
        int status;
    } cases[] = {{"missing", 0, 404}, {"empty", 1, 404}, {"folder", 2, 404}, {"file", 3, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's file or folder is removed first, so each case starts from a missing
        // image.
        ASSERT_TRUE(tovutest::removeTree(logo));
        if (c.kind == 1) {
            writeFile(logo, "");
        } else if (c.kind == 2) {
            ASSERT_EQ(mkdir(logo.c_str(), 0755), 0);
        } else if (c.kind == 3) {
            writeFile(logo, bytes);
        }
        _tovuOEMLogoReset();
        // The name is built from the folder plus "tovuoem.png", while the request spells it
        // "TovuOEM.png", which relies on the same case-blind lookup as the embedded files.
        EXPECT_EQ(std::string(_tovuOEMLogoFileNameFrom(dir.path().c_str())), logo);
        HttpAnswer a = get("/TovuOEM.png?dl=1");
        EXPECT_EQ(a.status, c.status);
        if (c.status == 404) {
            EXPECT_EQ(a.body, "");
            EXPECT_FALSE(a.has("Content-Type"));
        } else {
            EXPECT_EQ(a.body, bytes);
            EXPECT_EQ(a.header("Content-Type"), "image/png");
            EXPECT_EQ(a.header("Cache-Control"), "max-age=86400");
            EXPECT_EQ(a.header("Content-Disposition"), "attachment");
        }
    }
}

TEST_F(CgiFilesTest, BrandingImagePathTooLongForItsBufferGetsNoImage)
{
    // A folder name of 205 characters does not fit the path buffer, so the name comes back empty
    // and the image is answered 404.
    std::string dir = "/tmp/" + std::string(200, 'd');
    EXPECT_STREQ(_tovuOEMLogoFileNameFrom(dir.c_str()), "");
    EXPECT_EQ(get("/tovuoem.png").status, 404);
}

// The offset passed is always 0, yet the blocks follow one another, so the reader goes by the
// descriptor's own position: 40000 bytes give 16384, 16384, 7232 and then the end-of-stream mark.
TEST(CgiFileReader, ReadsInBlocksThenEndsOrFails)
{
    TempDir dir;
    const std::string path = dir / "f";
    writeFile(path, std::string(40000, 'x'));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> buf(16384);
    std::vector<ssize_t> got;
    for (int i = 0; i < 4; i++)
        got.push_back(fileReader((void *)(intptr_t)fd, 0, buf.data(), buf.size()));
    EXPECT_EQ(got, (std::vector<ssize_t>{16384, 16384, 40000 - 2 * 16384,
                                         MHD_CONTENT_READER_END_OF_STREAM}));
    fileReaderFree((void *)(intptr_t)fd);
    // F_GETFD returns -1 on a descriptor that is no longer open, which shows fileReaderFree closed
    // it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed
    // a descriptor that cannot be read ends the stream with an error
    int wfd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    EXPECT_EQ(fileReader((void *)(intptr_t)wfd, 0, buf.data(), buf.size()),
              MHD_CONTENT_READER_END_WITH_ERROR);
    close(wfd);
}

TEST_F(CgiFilesTest, ConfigDownloadWithAndWithoutDl)
{
    // The memo holds escaped quotes, so the download has to be the printed document byte for byte,
    // escapes included.
    ASSERT_NE(tovuSetConfig(("{\"name\":\"t\",\"global\":{\"httpPort\":9527},\"channels\":[" +
                             channel("a \\\"quoted\\\" memo") + "]}").c_str()),
              nullptr);
    const std::string doc = printed(g_jsonConfig);
    for (const char *target : {"/config", "/CONFIG?dl=1"}) {
        SCOPED_TRACE(target);
        bool dl = strstr(target, "dl=1") != nullptr;
        HttpAnswer a = get(target);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, doc);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.header("Cache-Control"), "no-cache");
        EXPECT_EQ(a.has("Content-Disposition"), dl);
        if (dl) {
            EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=tovul.json");
        }
    }
    // the answer is a copy: the document may change right after it was made
    dropConfig();
    HttpAnswer none = get("/config?dl=1");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "");
}

TEST_F(CgiFilesTest, ScriptIsTheMinifiedBuildAndRunsInTheBrowser)
{
    // the script's modules, all bundled into the one served script
    size_t source = 0;
    // Every module's source size is summed; the served bundle must be smaller than that total and
    // contain no newline followed by four spaces.
    for (const auto &e : std::filesystem::recursive_directory_iterator(kWebSource + "/js")) {
        if (e.is_regular_file() && e.path().extension() == ".js")
            source += readFile(e.path().string()).size();
    }
    HttpAnswer a = get("/main.js");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, readFile(kWebBuild + "/main.min.js"));
    EXPECT_LT(a.body.size(), source);
    EXPECT_EQ(a.body.find("\n    "), std::string::npos); // no source indentation left

    // The node script loads the page from this server and prints a JSON report, which is then
    // searched as plain text. If popen fails, out stays empty and the checks after it fail.
    std::string cmd = "node '" + std::string(TOVU_SOURCE_DIR) +
                      "/tests/fixtures/page_runs.js' http://127.0.0.1:" +
                      std::to_string(server.port()) + "/index.html 2>&1";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, p))
            out += line;
        EXPECT_EQ(pclose(p), 0) << out;
    }
    // the page loaded its script and style sheet and raised no script error
    EXPECT_NE(out.find("\"errors\":[]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"/main.js\":200"), std::string::npos) << out;
    EXPECT_NE(out.find("\"/style.css\":200"), std::string::npos) << out;
}
