// Channel starts and stops through the web API while the supervision loop
// runs: 15 channels run on the fake transcoder, printing progress, and the
// 16th is started and stopped CYCLES times by "/channel16?start" and
// "?stop" (each saves the configuration file). Meanwhile a second
// connection asks "/status" every 5 ms. Prints the longest gap between two
// passes of the loop, and the "/status" latency, during the cycles.
//   bench_channel_cycle [CYCLES]   (default 100)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_setup.h"
#include "fixtures/http_client.h"
#include "fixtures/wait.h"
#include "fixtures/web_server.h"
#include "fixtures/engine_setup.h"
#include "fixtures/temp_dir.h"
#include "tovu_cgi_entry.h"
#include "tovu_channel.h"
#include "tovu_config.h"
#include "tovu_daemon.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 16;
// Index 15 is the channel that the web API addresses as "/channel16".
constexpr int kCycled = kChannels - 1;   // the channel index started and stopped

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// the time of each pass of the loop, taken at its first channel visit
std::mutex g_passLock;
std::vector<Clock::time_point> g_passes;

// Passed to tovuSupervise as its per-channel callback. Only the visit of channel 0 is stamped,
// which gives one time per pass. The mutex is needed because the main thread reads g_passes while
// the loop thread appends to it.
void visit(int i)
{
    if (i == 0) {
        std::lock_guard<std::mutex> lock(g_passLock);
        g_passes.push_back(Clock::now());
    }
    tovuVisitChannel(i);
}

bool waitFor(TOVU_CHANNEL_STATE want, int seconds)
{
    // Waits up to the given seconds, passed as milliseconds, for the cycled channel to reach the
    // wanted state.
    return tovutest::waitUntil([want] { return tovuGetChannelState(kCycled) == want; }, seconds * 1000,
                               tovutest::nothingBetween, 1);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // The index is p times the count, clamped to the last element: of 200 values, p 0.99 picks
    // index 198, and of 3 values, p 0.5 picks index 1. v is taken by value, so sorting leaves the
    // caller's vector as it was. An empty vector gives 0.
    return v[std::min(v.size() - 1, (size_t)(p * v.size()))];
}

} // namespace

int main(int argc, char **argv)
{
    int cycles = argc > 1 ? atoi(argv[1]) : 100;
    // atoi gives 0 for a non-number, so a bad argument runs one cycle.
    if (cycles < 1)
        cycles = 1;

    tovutest::TempDir scratch("tovu_bench_cycle");
    const std::string &dir = scratch.path();
    std::vector<std::string> channels;
    // Each channel sends to its own UDP port, 4000 + i. The cycled channel is installed disabled,
    // so only the web API starts it.
    for (int i = 0; i < kChannels; i++)
        channels.push_back(benchsetup::channel(
            "{\"format\":\"udp\",\"url\":\"udp://127.0.0.1:" + std::to_string(4000 + i) + "\"}",
            std::string("\"enable\":") + (i == kCycled ? "false" : "true") + ","));
    if (!benchsetup::engineOnFakeTranscoder(dir, "0.5", 32))
        return 1;
    tovuSetConfigPath(dir.c_str());
    if (!benchsetup::installDocument("{\"log\":32,\"autoRestart\":0}", channels))
        return 1;
    tovuExportConfig(nullptr);
    if (!benchsetup::startChannels(kChannels - 1))
        return 1;

    // The timers are set up, and quit is cleared, before the loop thread starts; tovuSupervise
    // runs until quit is set again after the measurement.
    tovuInitChannelTimers();
    quit = 0;
    std::thread loop([] { tovuSupervise(visit); });

    int rc = 0;
    {
        TestWebServer server([](struct MHD_Connection *conn, const char *path, const char *) {
            // Every request goes to tovuCGI, and anything but MHD_YES is answered as MHD_NO.
            return tovuCGI(conn, path, nullptr) == MHD_YES ? MHD_YES : MHD_NO;
        });
        if (!server.ok()) {
            fprintf(stderr, "server did not start\n");
            rc = 1;
        } else {
            std::atomic<bool> stop{false};
            std::vector<std::pair<Clock::time_point, double>> statusAt;   // sent, latency
            // Requests "/status" on a fixed 5 ms schedule. After a slow answer, next lies in the
            // past, so requests go back to back until the schedule is caught up. A failed request
            // is recorded as 1e9 ms, so it shows in the maximum. statusAt is written only by this
            // thread and read only after the join.
            std::thread status([&] {
                HttpClient client(server.port());
                HttpAnswer a;
                auto next = Clock::now();
                while (!stop) {
                    auto t = Clock::now();
                    bool ok = client.get("/status", a) && a.status == 200;
                    statusAt.emplace_back(t, ok ? ms(Clock::now() - t) : 1e9);
                    next += std::chrono::milliseconds(5);
                    std::this_thread::sleep_until(std::max(next, Clock::now()));
                }
            });

            HttpClient client(server.port());
            HttpAnswer a;
            std::vector<double> startMs, stopMs;
            // The pass count is taken after this pause, so startup passes are left out of the
            // gaps.
            usleep(200000);   // the loop and the status poll under way
            size_t firstPass;
            {
                std::lock_guard<std::mutex> lock(g_passLock);
                firstPass = g_passes.size();
            }
            auto t0 = Clock::now();
            // Each measured time covers the HTTP request plus the wait for the state change, up to
            // 10 s. The channel runs for 20 ms between its start and its stop.
            for (int c = 0; c < cycles && rc == 0; c++) {
                auto t = Clock::now();
                if (!client.get("/channel16?start", a) || a.status != 200 || !waitFor(TOVU_STATE_RUNNING, 10)) {
                    fprintf(stderr, "start %d failed (HTTP %d %s)\n", c + 1, a.status, a.body.c_str());
                    rc = 1;
                    break;
                }
                startMs.push_back(ms(Clock::now() - t));
                usleep(20000);
                t = Clock::now();
                if (!client.get("/channel16?stop", a) || a.status != 200 || !waitFor(TOVU_STATE_IDLE, 10)) {
                    fprintf(stderr, "stop %d failed (HTTP %d)\n", c + 1, a.status);
                    rc = 1;
                    break;
                }
                stopMs.push_back(ms(Clock::now() - t));
            }
            auto t1 = Clock::now();
            double wall = ms(t1 - t0);
            stop = true;
            status.join();
            // Only requests sent between the first start and the last stop are counted.
            std::vector<double> statusMs;   // those sent during the cycles
            for (const auto &s : statusAt)
                if (s.first >= t0 && s.first <= t1)
                    statusMs.push_back(s.second);

            std::vector<double> gaps;
            {
                std::lock_guard<std::mutex> lock(g_passLock);
                // The first gap starts at the pass stamped just after the pause, so every gap
                // falls after the warm-up.
                for (size_t k = firstPass + 1; k < g_passes.size(); k++)
                    gaps.push_back(ms(g_passes[k] - g_passes[k - 1]));
            }
            printf("%d start/stop cycles of channel 16 beside 15 running channels, %.0f ms\n",
                   (int)startMs.size(), wall);
            printf("  loop: %zu passes, gap between two passes p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                   gaps.size(), percentile(gaps, 0.5), percentile(gaps, 0.99),
                   gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
            printf("  /status: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", statusMs.size(),
                   percentile(statusMs, 0.5), percentile(statusMs, 0.99),
                   statusMs.empty() ? 0.0 : *std::max_element(statusMs.begin(), statusMs.end()));
            printf("  start request until running: p50 %.1f ms, max %.1f ms; stop until idle: p50 "
                   "%.1f ms, max %.1f ms\n",
                   percentile(startMs, 0.5), startMs.empty() ? 0.0 : *std::max_element(startMs.begin(), startMs.end()),
                   percentile(stopMs, 0.5), stopMs.empty() ? 0.0 : *std::max_element(stopMs.begin(), stopMs.end()));
        }
    }
    // The web server is already gone at this point. The loop is stopped and joined before the
    // timers are deleted and the channels stopped, so it visits no channel during teardown.
    quit = 1;
    loop.join();
    tovuDeleteChannelTimers();
    for (int i = 0; i < kChannels; i++)
        tovuStopChannel(i, 1);
    tovu_free();
    return rc;
}
