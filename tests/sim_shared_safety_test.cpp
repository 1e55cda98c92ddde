// The shared chassis's file as another user or a damaged disk may leave it:
// planted links and foreign files refused, a stuck lock reported within its
// bound, damaged layouts and card states refused, each with its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xelsim.h"

namespace {

namespace fs = std::filesystem;

// Attaches to a chassis and gives what the simulator said on stderr.
struct Attached {
    int result;
    std::string said;
};
Attached attach(const std::string &name) {
    testing::internal::CaptureStderr();
    const int result = xelsim_use_shared_chassis(name.c_str());
    return {result, testing::internal::GetCapturedStderr()};
}

// A folder of the test's own, a short lock bound, and a private chassis after.
class SharedChassisFile : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/xelsim-safety-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        chassis_ = dir_ + "/chassis";
        setenv("XELSIM_SHARED_LOCK_TIMEOUT", "0.05", 1);
    }
    void TearDown() override {
        xelsim_use_shared_chassis(nullptr);
        unsetenv("XELSIM_SHARED_LOCK_TIMEOUT");
        fs::remove_all(dir_);
    }
    // A chassis set up by this process and left (the default cards in it).
    void makeChassis() {
        ASSERT_EQ(xelsim_use_shared_chassis(chassis_.c_str()), 0);
        ASSERT_EQ(xelsim_use_shared_chassis(nullptr), 0);
    }
    // The file mapped for the test to damage; unmapped by the caller.
    unsigned char *map() {
        const int fd = ::open(chassis_.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        size_ = static_cast<std::size_t>(fs::file_size(chassis_));
        void *base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        EXPECT_NE(base, MAP_FAILED);
        return static_cast<unsigned char *>(base);
    }
    // Where the first slot's resource name sits in the header page.
    static std::size_t firstSlot(const unsigned char *base) {
        const char *name = "PXI1::1::INSTR";
        for (std::size_t i = 0; i < 4096; ++i) {
            if (std::memcmp(base + i, name, std::strlen(name) + 1) == 0) return i;
        }
        ADD_FAILURE() << "no slot found";
        return 0;
    }
    std::string dir_, chassis_;
    std::size_t size_ = 0;
};

TEST_F(SharedChassisFile, ANameInASharedFolderIsNeverTakenFromSomeoneElse) {
    const std::string name = "safety-" + std::to_string(getpid());
    const std::string path = "/dev/shm/xelsim-" + std::to_string(getuid()) + "-" + name;
    const std::string target = dir_ + "/victim";
    struct Case {
        const char *what;
        void (*plant)(const std::string &path, const std::string &target);
        const char *says;
    };
    const Case cases[] = {
        {"a link to a file of ours",
         [](const std::string &p, const std::string &t) {
             std::FILE *f = std::fopen(t.c_str(), "w");
             std::fclose(f);
             ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0);
         },
         "symbolic link"},
        {"a link to nowhere", [](const std::string &p, const std::string &t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); },
         "symbolic link"},
        {"a file others may write",
         [](const std::string &p, const std::string &) {
             const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
             ASSERT_EQ(fchmod(fd, 0666), 0);
             ::close(fd);
         },
         "permissions are 0666"},
    };
    for (const Case &c : cases) {
        c.plant(path, target);
        const Attached attached = attach(name);
        EXPECT_EQ(attached.result, -1) << c.what;
        EXPECT_NE(attached.said.find(path), std::string::npos) << c.what << ": " << attached.said;
        EXPECT_NE(attached.said.find(c.says), std::string::npos) << c.what << ": " << attached.said;
        // Nothing was made or grown through the name.
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(target, ec) || fs::file_size(target) == 0) << c.what;
        EXPECT_EQ(fs::symlink_status(path).type() == fs::file_type::symlink || fs::file_size(path) == 0, true) << c.what;
        EXPECT_EQ(xelsim_chassis_shared(nullptr, 0), 0) << "a private chassis goes on";
        ::unlink(path.c_str());
        ::unlink(target.c_str());
    }
    if (geteuid() == 0) {  // a file of another user needs a second account, or root to make one
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        ::close(fd);
        const Attached attached = attach(name);
        EXPECT_EQ(attached.result, -1);
        EXPECT_NE(attached.said.find("belongs to"), std::string::npos) << attached.said;
        ::unlink(path.c_str());
    }
    // The name itself works, and makes a private file.
    ASSERT_EQ(attach(name).result, 0);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    xelsim_use_shared_chassis(nullptr);
    ::unlink(path.c_str());
}

// The state file and the relay journal the user names follow the same
// rules when their folder is open to other users, as /tmp is.
TEST_F(SharedChassisFile, NamedFilesInASharedFolderFollowTheSameRules) {
    const std::string base = "/tmp/xelsim-safety-" + std::to_string(getpid());
    const std::string victim = dir_ + "/victim";
    std::FILE *f = std::fopen(victim.c_str(), "w");
    std::fputs("mine\n", f);
    std::fclose(f);
    const struct {
        const char *what;
        int (*name)(const char *path);
    } files[] = {{"state file", xelsim_set_state_file}, {"journal", xelsim_set_journal}};
    for (const auto &file : files) {
        const std::string path = base + "-" + file.what;
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(file.name(path.c_str()), -1) << file.what;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
        EXPECT_EQ(fs::file_size(victim), 5u) << "nothing written through the link";
        ::unlink(path.c_str());
        // A new one there is private to the user.
        ASSERT_EQ(file.name(path.c_str()), 0) << file.what;
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file.what;
        file.name(nullptr);
        ::unlink(path.c_str());
    }
}

// A lock word that names a thread that never took the lock (a live one, or
// one that does not run) leaves the lock taken for good: an attaching
// process gives up after the bound and says which file and what to do.
TEST_F(SharedChassisFile, AStuckLockIsReportedWithinItsBound) {
    makeChassis();
    unsigned char *base = map();
    const std::size_t lockWord = 32;  // after magic, version, sizes
    std::uint32_t word = 0;
    std::memcpy(&word, base + lockWord, sizeof word);
    ASSERT_EQ(word, 0u) << "the lock word is where the test expects it, and free";

    std::atomic<long> liveThread{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        liveThread = static_cast<long>(syscall(SYS_gettid));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (liveThread == 0) std::this_thread::yield();
    const struct {
        std::uint32_t owner;
        const char *says;
    } cases[] = {
        {static_cast<std::uint32_t>(liveThread.load()), "by thread "},
        {0x3FFFFF00u, "which does not run: the file is damaged"},
    };
    for (const auto &c : cases) {
        std::memcpy(base + lockWord, &c.owner, sizeof c.owner);
        const Attached attached = attach(chassis_);
        EXPECT_EQ(attached.result, -1);
        for (const std::string &part : {chassis_ + " is stuck", std::string(c.says), "rm " + chassis_,
                                        std::string("XELSIM_SHARED_LOCK_TIMEOUT")}) {
            EXPECT_NE(attached.said.find(part), std::string::npos) << part << " in: " << attached.said;
        }
    }
    done = true;
    other.join();
    word = 0;
    std::memcpy(base + lockWord, &word, sizeof word);
    munmap(base, size_);
    EXPECT_EQ(attach(chassis_).result, 0) << "the freed lock is taken again";
}

TEST_F(SharedChassisFile, ADamagedLayoutIsRefusedWithWhatIsWrong) {
    makeChassis();
    unsigned char *base = map();
    const std::size_t slots = firstSlot(base), order = slots - 32, count = slots - 36, racked = slots - 40;
    struct Case {
        const char *what;
        std::size_t offset;
        std::vector<unsigned char> bytes;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"more cards than slots", count, {33, 0, 0, 0}, "holds 33 cards"},
        {"a slot past the last", order + 1, {200}, "names slot 200"},
        {"a slot twice", order + 1, {0}, "names slot 0 twice"},
        {"a name without its end", slots, std::vector<unsigned char>(64, 'A'), "has no end"},
        {"a control byte in a name", slots + 3, {0x07}, "control byte"},
        {"a set-up flag of 9", racked, {9, 0, 0, 0}, "set-up flag"},
        {"another magic", 0, {'X'}, "not a shared chassis"},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> saved(base + c.offset, base + c.offset + c.bytes.size());
        std::memcpy(base + c.offset, c.bytes.data(), c.bytes.size());
        const Attached attached = attach(chassis_);
        EXPECT_EQ(attached.result, -1) << c.what;
        EXPECT_NE(attached.said.find(chassis_), std::string::npos) << c.what << ": " << attached.said;
        EXPECT_NE(attached.said.find(c.says), std::string::npos) << c.what << ": " << attached.said;
        std::memcpy(base + c.offset, saved.data(), saved.size());
    }
    munmap(base, size_);
    EXPECT_EQ(attach(chassis_).result, 0) << "the repaired file is taken";
}

// Random bytes anywhere in the header and the first card's state: the
// chassis is refused with a reason, or taken and every card still answers
// (the sanitizer build shows that nothing is read or written out of place).
TEST_F(SharedChassisFile, RandomDamageIsRefusedOrHarmless) {
    makeChassis();
    unsigned char *base = map();
    std::mt19937 random(20261218);
    int refused = 0, taken = 0;
    for (int i = 0; i < 150; ++i) {
        const std::size_t offset = i < 75 ? random() % 4096 : 4096 + random() % 300000;
        const unsigned char saved = base[offset];
        base[offset] = static_cast<unsigned char>(saved ^ (1u << (random() % 8)) ^ (random() % 2 ? 0xF0 : 0));
        const Attached attached = attach(chassis_);
        if (attached.result != 0) {
            ++refused;
            EXPECT_NE(attached.said.find(chassis_), std::string::npos) << attached.said;
        } else {
            ++taken;
            const int cards = xelsim_card_count();
            for (int k = 0; k < cards; ++k) {
                char name[64];
                ASSERT_EQ(xelsim_card_name(k, name, sizeof name), 0);
                std::uint32_t words[16];
                xelsim_relay_words(name, words, 16);
                xelsim_power_cycle();
            }
        }
        xelsim_use_shared_chassis(nullptr);
        base[offset] = saved;
    }
    munmap(base, size_);
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);
}

}  // namespace
