// The record of what the engine runs, and the end at start-up of what an
// earlier run left running: only processes that are still the ones
// recorded (same boot, same start time and program, or members of the
// recorded group and session) are ended, and only from a record that the
// service itself wrote, in a folder of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/engine_fixture.h"
#include "fixtures/proc_tree.h"
#include "tovu_engine_internal.h"
#include "tovu_run_record.h"

namespace {

using tovutest::exists;
using tovutest::read_file;
using tovutest::write_file;

std::string boot()
{
    std::string id = read_file("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

unsigned long long start_of(pid_t pid)
{
    TovuProcStat st;
    return tovu_proc_stat(pid, &st) ? st.start : 0;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// what fn prints on standard output
template <typename Fn>
std::string printed(const std::string &file, Fn fn)
{
    fflush(stdout);
    int saved = dup(1);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return read_file(file);
}

// the name the system keeps for process pid
std::string comm_of(pid_t pid)
{
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}

// a process group of its own running `script` in bash: its leader's pid
pid_t group_running(const char *script)
{
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/bash", "bash", "-c", script, static_cast<char *>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// the members of group pid, other than pid
std::vector<pid_t> members(pid_t group)
{
    std::vector<pid_t> found;
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            pid_t p = (pid_t)atoi(e->d_name);
            TovuProcStat st;
            if (p > 0 && p != group && tovu_proc_stat(p, &st) && st.pgrp == group && st.state != 'Z')
                found.push_back(p);
        }
        closedir(d);
    }
    return found;
}

class RunRecord : public tovutest::EngineTest {
protected:
    std::string record = path("run/transcoders");

    void TearDown() override
    {
        EngineTest::TearDown();
        tovu_keep_run_record(nullptr);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    std::string header(const std::string &bootId, pid_t session) const
    {
        return "tovul run record\nboot " + bootId + "\nsession " + std::to_string(session) + "\n";
    }
};

TEST_F(RunRecord, NamesEveryRunningProcessUntilTheRelease)
{
    ASSERT_EQ(tovu_keep_run_record(record.c_str()), 0);
    EXPECT_EQ(mode_of(path("run")), 0700u);
    fake_conf("FAKE_HOLD=-1\n");
    ASSERT_EQ(init(0), 0);
    tovutest::Records r;
    ASSERT_EQ(r.start(0), 0);
    ASSERT_EQ(r.start(2), 0);
    pid_t pids[3];
    {
        TovuLock lock;
        for (int slot : {0, 2})
            pids[slot] = g_proc_channels[slot].proc.pid;
    }
    auto line = [&](int slot) {
        return std::to_string(pids[slot]) + " " + std::to_string(start_of(pids[slot])) + " " +
               std::to_string(slot + 1) + " tovul.so\n";
    };
    EXPECT_EQ(read_file(record), header(boot(), getsid(0)) + line(0) + line(2));
    EXPECT_EQ(mode_of(record), 0600u);
    EXPECT_FALSE(exists(record + ".new"));

    tovu_stop(0, 1);
    ASSERT_TRUE(wait_state(0, TOVU_STATE_IDLE));
    EXPECT_EQ(read_file(record), header(boot(), getsid(0)) + line(2));

    tovu_free();
    EXPECT_FALSE(exists(record));
}

TEST_F(RunRecord, EndsOnlyWhatIsStillTheRecordedGroup)
{
    // each group: a leader and a member that ignores the interrupt (a
    // shell's background job), so that the kill after it is needed too
    const char *kGroup = "sleep 100 & exec sleep 100";
    struct Case {
        const char *name;
        bool leader_gone;      // the leader has ended, its member is left
        const char *boot;      // null: this boot
        long start_shift;      // added to the recorded start time
        const char *program;   // the recorded program
        long session_shift;    // added to the recorded session
        bool header_ok;
        bool ended;
    };
    const Case cases[] = {
        {"still running", false, nullptr, 0, "sleep", 0, true, true},
        {"leader gone, member left", true, nullptr, 0, "sleep", 0, true, true},
        {"pid of another process", false, nullptr, 1, "sleep", 0, true, false},
        {"another boot", false, "00000000-0000-0000-0000-000000000000", 0, "sleep", 0, true, false},
        {"not a record", false, nullptr, 0, "sleep", 0, false, false},
        {"leader now runs another program", false, nullptr, 0, "tovul.so", 0, true, false},
        {"member left, of another session", true, nullptr, 0, "sleep", 1, true, false},
    };
    ASSERT_EQ(tovu_keep_run_record(record.c_str()), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t leader = group_running(c.leader_gone ? "sleep 100 & sleep 0.2" : kGroup);
        ASSERT_GT(leader, 0);
        ASSERT_TRUE(tovutest::pollUntil([&] {
            return members(leader).size() == 1 && (c.leader_gone || comm_of(leader) == "sleep");
        }));
        pid_t member = members(leader)[0];
        unsigned long long start = start_of(leader);
        if (c.leader_gone) {
            ASSERT_EQ(waitpid(leader, nullptr, 0), leader);
            ASSERT_FALSE(tovutest::process_runs(leader));
        }
        std::string text = header(c.boot ? c.boot : boot(), getsid(0) + c.session_shift) +
                           std::to_string(leader) + " " + std::to_string(start + c.start_shift) + " 3 " +
                           c.program + "\n" + "garbage line\n";
        if (!c.header_ok)
            text = "something else\n" + text;
        write_file(record, text);
        chmod(record.c_str(), 0600);
        write_file(record + ".new", "half a rec");

        int ended = -1;
        std::string out = printed(path("out"), [&] { ended = tovu_end_recorded(record.c_str()); });
        EXPECT_EQ(ended, c.ended ? 1 : 0);
        if (c.ended)
            EXPECT_EQ(out, "TOVUL: sleep of channel 3 (process group " + std::to_string(leader) +
                               ") was left running by the last run: ended\n");
        else
            EXPECT_EQ(out, "");
        EXPECT_EQ(tovutest::process_runs(member), !c.ended);
        EXPECT_EQ(tovutest::process_runs(leader), !c.ended && !c.leader_gone);
        EXPECT_FALSE(exists(record));
        EXPECT_FALSE(exists(record + ".new"));

        kill(-leader, SIGKILL);
        waitpid(leader, nullptr, 0);
    }
}

// A record that the service did not write itself, or that another user could
// have changed, names nothing to end: it is set aside, and said so once.
TEST_F(RunRecord, SetsAsideARecordItDoesNotTrust)
{
    const bool root = geteuid() == 0;
    const uid_t kNobody = 65534;
    struct Case {
        const char *name;
        const char *reason;   // in the line printed
        bool needs_root;
    };
    const Case cases[] = {
        {"written by another user", "is owned by user 65534", true},
        {"group may write it", "may be written by other users", false},
        {"anyone may write it", "may be written by other users", false},
        {"a link to a record", "is a link", false},
        {"a second name of a file", "has other names", false},
    };
    const std::string real = path("elsewhere");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root)
            continue;
        ASSERT_EQ(tovu_keep_run_record(record.c_str()), 0);
        pid_t leader = group_running("exec sleep 100");
        ASSERT_TRUE(tovutest::pollUntil([&] { return comm_of(leader) == "sleep"; }));
        // a record that would end the group, were it trusted
        const std::string text = header(boot(), getsid(0)) + std::to_string(leader) + " " +
                                 std::to_string(start_of(leader)) + " 1 sleep\n";
        const std::string name = c.name;
        if (name == "a link to a record") {
            write_file(real, text);
            chmod(real.c_str(), 0600);
            ASSERT_EQ(symlink(real.c_str(), record.c_str()), 0);
        } else if (name == "a second name of a file") {
            write_file(real, text);
            chmod(real.c_str(), 0600);
            ASSERT_EQ(link(real.c_str(), record.c_str()), 0);
        } else {
            write_file(record, text);
            chmod(record.c_str(), name == "group may write it" ? 0620 : name == "anyone may write it" ? 0602 : 0600);
            if (c.needs_root) {
                ASSERT_EQ(chown(record.c_str(), kNobody, kNobody), 0);
            }
        }

        int ended = -1;
        std::string out = printed(path("out"), [&] { ended = tovu_end_recorded(record.c_str()); });
        EXPECT_EQ(ended, 0);
        EXPECT_TRUE(tovutest::process_runs(leader));
        EXPECT_THAT(out, ::testing::StartsWith("TOVUL: the record of the running transcoders " + record + " " +
                                               c.reason));
        EXPECT_THAT(out, ::testing::EndsWith(": set aside as " + record +
                                             ".untrusted, and nothing in it is ended\n"));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        EXPECT_FALSE(exists(record));
        EXPECT_TRUE(exists(record + ".untrusted"));

        kill(-leader, SIGKILL);
        waitpid(leader, nullptr, 0);
        unlink(real.c_str());
        unlink((record + ".untrusted").c_str());
    }
}

// The folder of the record becomes the service's own before anything in it
// is read; a link in its place is not followed.
TEST_F(RunRecord, MakesItsFolderItsOwnBeforeReadingIt)
{
    const std::string folder = path("run");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    write_file(record, header(boot(), getsid(0)));
    chmod(record.c_str(), 0600);
    EXPECT_EQ(printed(path("out"), [&] { tovu_end_recorded(record.c_str()); }), "");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_FALSE(exists(record));

    // the same for the folder that keeps the record
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(tovu_keep_run_record(record.c_str()), 0);
    EXPECT_EQ(mode_of(folder), 0700u);

    // a link in the folder's place: neither it nor what it leads to is used
    const std::string target = path("target");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
    write_file(target + "/transcoders", header(boot(), getsid(0)));
    chmod((target + "/transcoders").c_str(), 0600);
    std::string out = printed(path("out"), [&] { tovu_end_recorded(record.c_str()); });
    EXPECT_EQ(out, "TOVUL: the folder " + folder + " of the record of the running transcoders cannot be made "
                   "this service's own: Not a directory; nothing in it is read, and nothing an earlier run "
                   "left running is ended\n");
    EXPECT_TRUE(exists(target + "/transcoders"));
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(tovu_keep_run_record(record.c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

} // namespace
