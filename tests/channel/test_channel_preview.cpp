// Channel preview: the records of the fixed HTML5 preview of a channel's
// first source.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "fixtures/channel_docs.h"
#include "fixtures/channel_fixture.h"

using namespace chantest;

namespace {

// Each preview() call empties the captured calls first, so calls() and lastCall() describe that
// one preview and nothing before it in the same test.
class ChannelPreview : public ChannelTest {
protected:
    // Turns capture on, clears earlier calls, loads the document, then expects tovuPreviewChannel
    // to return expected. Tests that expect a refusal ignore the returned reference and check
    // calls().empty() instead.
    const Call &preview(const std::string &document, int channel = 0, int expected = 0)
    {
        capture();
        calls().clear();
        config(document);
        EXPECT_EQ(tovuPreviewChannel(channel), expected);
        return lastCall();
    }
};

// The settings of this plain UDP target never reach the preview: the preview replaces every target
// with the fixed HTML5 one.
const std::string kUdp = tgt("udp", "udp://127.0.0.1:1");

TEST_F(ChannelPreview, FixedHtml5TargetOfTheFirstSource)
{
    // Channel index 1 has a second source entry (bind 1), two targets, filters and custom options.
    // The preview keeps only the first source, turns the targets into one, and sets altInput
    // aside.
    const Call &c = preview(doc("\"altInput\":\"default\"",
                                plainChan("a") + "," +
                                    chan(src("udp", "udp://0.0.0.0:6000") + ",{\"bind\":1}", kUdp + "," + kUdp,
                                         ",\"filters\":[\"yadif\"],\"customOptions\":\"-x 1\"")),
                            1);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(c.channel, 1);
    EXPECT_EQ(c.nb_sources, 1);
    EXPECT_EQ(c.nb_targets, 1);
    // The call differs from a start only by b_preview being 1.
    EXPECT_EQ(c.mux_mode, 0);
    EXPECT_EQ(c.b_preview, 1);
    const SourceCopy &s = c.sources[0];
    EXPECT_EQ(s.format, TOVU_FORMAT_UDP);
    EXPECT_EQ(s.url, Text("udp://0.0.0.0:6000"));
    // a network source loops all the same; no failover input, filters or custom options
    EXPECT_EQ(s.param, Text("-stream_loop -1 "));
    // This is null, not empty: on a start without altInput alt_url is "" instead.
    EXPECT_EQ(s.alt_url, std::nullopt);
    EXPECT_TRUE(s.filters_null);
    EXPECT_EQ(s.video_param, Text(""));
    EXPECT_EQ(s.map, std::nullopt);

    const TargetCopy &t = c.targets[0][0];
    EXPECT_EQ(t.rec.format, TOVU_FORMAT_HTML5);
    EXPECT_TRUE(t.rec.video.b_enable);
    EXPECT_EQ(t.rec.video.codec, TOVU_VIDEO_H264);
    EXPECT_EQ(t.rec.video.width, 320);
    EXPECT_EQ(t.rec.video.height, 240);
    // The fixed target is 320x240 H.264 with AAC and a key frame every 5 frames, with zero frame
    // rate and zero bit rates.
    EXPECT_EQ(t.rec.video.key_frame_intv, 5);
    EXPECT_EQ(t.rec.video.fps, 0.0f);
    EXPECT_EQ(t.rec.video.kbps, 0);
    EXPECT_TRUE(t.rec.audio.b_enable);
    EXPECT_EQ(t.rec.audio.codec, TOVU_AUDIO_AAC);
    EXPECT_EQ(t.rec.audio.kbps, 0);
    EXPECT_EQ(t.rec.mux_kbps, 0);
    // Channel index 1 gets this address here, and OptionsMapAndSecureAddress expects the same port
    // for index 0.
    EXPECT_EQ(t.url, Text("http://0.0.0.0:9528"));
    EXPECT_EQ(t.param, Text(""));
}

TEST_F(ChannelPreview, OptionsMapAndSecureAddress)
{
    const Call &c = preview(doc("\"sslEnable\":true,\"sslCert\":\"/c.pem\",\"sslKey\":\"/k.pem\"",
                                chan("{\"format\":\"file\",\"url\":\"/m/a.ts\",\"video\":{\"options\":["
                                     "\"-hwaccel cuda\",\"-HWACCEL_DEVICE 0\",\"\",\"-c:v h264_cuvid\",7,\"-vf %d\"]}}",
                                     kUdp, ",\"formatOptions\":[\"-re\",\"\",\"-fflags +genpts\"],\"map\":[\"#256\",\"\",\"p:1\"]")));
    // Input formatOptions follow the loop option, each with a trailing space, and the empty entry
    // is dropped. Map entries go in as they stand, each after -map, with no input index in front.
    EXPECT_EQ(c.sources[0].param, Text("-stream_loop -1 -re -fflags +genpts "));
    // Both -hwaccel entries are dropped, in either letter case, along with the empty string and
    // the number 7; a start keeps -hwaccel, as its EdgeCases show.
    EXPECT_EQ(c.sources[0].video_param, Text("-c:v h264_cuvid -vf %d "));
    EXPECT_EQ(c.sources[0].map, Text("-map #256 -map p:1 "));
    EXPECT_EQ(c.targets[0][0].url, Text("https://0.0.0.0:9528"));
    // With sslEnable true the address becomes https, and the certificate and key paths travel as
    // quoted texts.
    EXPECT_EQ(c.targets[0][0].param, Text("-user_agent \"/c.pem\" -referer \"/k.pem\""));

    // "sslEnable" counts only as JSON true
    const Call &plain = preview(doc("\"sslEnable\":1,\"sslCert\":\"/c.pem\"", plainChan("a")));
    EXPECT_EQ(plain.targets[0][0].url, Text("http://0.0.0.0:9528"));
    EXPECT_EQ(plain.targets[0][0].param, Text(""));
}

TEST_F(ChannelPreview, FolderSource)
{
    std::string media = path("media");
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    tovutest::write_file(media + "/b.ts", "x");
    tovutest::write_file(media + "/a.ts", "x");
    const std::string folderDoc = doc("", chan(src("file", media), kUdp));

    const Call &c = preview(folderDoc);
    // b.ts was written first, yet a.ts is previewed: the playlist orders files by name.
    EXPECT_EQ(c.sources[0].url, Text(media + "/a.ts"));
    EXPECT_EQ(c.sources[0].param, Text("-stream_loop -1 "));
    // the position of a folder channel is kept
    ASSERT_NE(g_tovuPlaylists[0].MoveNext(FALSE), nullptr);
    // After MoveNext the next preview gets b.ts, so a preview reads the playlist's current file
    // and does not advance it.
    EXPECT_EQ(preview(folderDoc).sources[0].url, Text(media + "/b.ts"));

    // An empty folder is refused with no engine call.
    preview(doc("", chan(src("file", path("empty")), kUdp)), 0, TOVU_ERR_NO_SOURCE_URL);
    EXPECT_TRUE(calls().empty());
}

TEST_F(ChannelPreview, RefusesLineBreaksAndPassesEngineResults)
{
    ASSERT_EQ(init(1), 0);
    // The JSON \n becomes a real line feed in a map entry; the refusal is logged with -15 and the
    // field's name.
    preview(doc("", chan(src("udp", "udp://a"), kUdp, ",\"map\":[\"0\\n\"]")), 0, TOVU_ERR_UNCARRIABLE_TEXT);
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(log_text(0).find("channel preview refused (-15): channel 1 input \"map\""), std::string::npos);

    // a double quote in the file name that goes between quotes; a folder
    // playlist passes such a file by and previews the next
    preview(doc("", chan(src("file", "/m/a\\\" -y b.ts"), kUdp)), 0, TOVU_ERR_UNCARRIABLE_TEXT);
    EXPECT_NE(log_text(0).find("channel preview refused (-15): channel 1 source \"url\" holds a double quote"),
              std::string::npos);
    const std::string media = path("media");
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    tovutest::write_file(media + "/a\".ts", "x");
    tovutest::write_file(media + "/b.ts", "x");
    // a".ts sorts first but is passed by with a log line, and b.ts is previewed.
    EXPECT_EQ(preview(doc("", chan(src("file", media), kUdp))).sources[0].url, Text(media + "/b.ts"));
    EXPECT_NE(log_text(0).find("channel preview: file " + media + "/a\".ts of the folder skipped: its path holds a "
                               "double quote"), std::string::npos) << log_text(0);
    EXPECT_TRUE(calls().size() == 1u);
    calls().clear();

    // The engine's result comes back unchanged as the preview's return value.
    fakeResult() = TOVU_ERR_BUSY;
    preview(doc("", plainChan("a")), 0, TOVU_ERR_BUSY);
}

} // namespace
