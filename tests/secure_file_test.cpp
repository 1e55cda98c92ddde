// Files in shared places: what is created, what is opened, what is refused
// and what the refusal says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/secure_file.h"

namespace sf = xelpxi::secure_file;

namespace {

// A fresh private folder for each test, removed after it.
class SecureFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/xelpxi-secure-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }
    std::string at(const char *name) const { return folder_ + "/" + name; }
    static unsigned modeOf(const std::string &path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        return static_cast<unsigned>(st.st_mode) & 0777u;
    }
    static void makeFile(const std::string &path, mode_t mode) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchmod(fd, mode), 0);
        ::close(fd);
    }
    std::string folder_;
};

TEST_F(SecureFile, CreatesPrivateFilesWhateverTheUmask) {
    const mode_t old = umask(0);  // the loosest umask: the mode is still exact
    sf::Opened made = sf::open_or_create(at("chassis"), O_RDWR);
    sf::Opened shared = sf::open_or_create(at("group-chassis"), O_RDWR, sf::Sharing::group);
    umask(077);  // the tightest: a group file still gets its group bits
    sf::Opened tight = sf::open_or_create(at("tight"), O_RDWR, sf::Sharing::group);
    umask(old);
    ASSERT_TRUE(made) << made.error;
    ASSERT_TRUE(shared) << shared.error;
    ASSERT_TRUE(tight) << tight.error;
    EXPECT_TRUE(made.created);
    EXPECT_EQ(modeOf(at("chassis")), 0600u);
    EXPECT_EQ(modeOf(at("group-chassis")), 0660u);
    EXPECT_EQ(modeOf(at("tight")), 0660u);
    for (int fd : {made.fd, shared.fd, tight.fd}) ::close(fd);

    // The second open finds the file and passes the checks.
    sf::Opened again = sf::open_or_create(at("chassis"), O_RDWR);
    ASSERT_TRUE(again) << again.error;
    EXPECT_FALSE(again.created);
    ::close(again.fd);
}

TEST_F(SecureFile, NeverFollowsALink) {
    makeFile(at("target"), 0600);
    ASSERT_EQ(symlink(at("target").c_str(), at("planted").c_str()), 0);
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    for (const char *name : {"planted", "dangling"}) {
        sf::Opened opened = sf::open_or_create(at(name), O_RDWR);
        EXPECT_FALSE(opened) << name;
        EXPECT_NE(opened.error.find("symbolic link"), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find(at(name)), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find("Remove the link"), std::string::npos) << opened.error;
    }
    // The dangling link's target was not created through it.
    EXPECT_NE(access(at("nowhere").c_str(), F_OK), 0);
    EXPECT_FALSE(sf::create_new(at("target"), O_RDWR).created);
}

TEST_F(SecureFile, RefusesWhatOthersMayHaveMadeOrMayReach) {
    makeFile(at("loose"), 0644);
    makeFile(at("group-writable"), 0620);
    makeFile(at("linked"), 0600);
    ASSERT_EQ(link(at("linked").c_str(), at("second-name").c_str()), 0);
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
    const struct {
        const char *name;
        const char *says;
    } cases[] = {
        {"loose", "permissions are 0644"},
        {"loose", "chmod 0600"},
        {"group-writable", "permissions are 0620"},
        {"linked", "2 hard links"},
        {"pipe", "a named pipe"},
        {"folder", "a folder, not a regular file"},
    };
    for (const auto &c : cases) {
        // O_NONBLOCK: the pipe opens without a writer (and is refused).
        sf::Opened opened = sf::open_existing(at(c.name), O_RDWR | O_NONBLOCK);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_NE(opened.error.find(c.says), std::string::npos) << opened.error;
        EXPECT_EQ(opened.error.rfind(at(c.name), 0), 0u) << "the message starts with the file: " << opened.error;
    }
    // A group-shared file may give its group what a private one may not.
    makeFile(at("for-the-group"), 0660);
    sf::Opened group = sf::open_existing(at("for-the-group"), O_RDWR, sf::Sharing::group);
    EXPECT_TRUE(group) << group.error;
    ::close(group.fd);
    EXPECT_FALSE(sf::open_existing(at("for-the-group"), O_RDWR));
    sf::Opened none = sf::open_existing(at("absent"), O_RDWR);
    EXPECT_TRUE(none.missing);
}

// Ownership is checked on the file's status; a status another user's file
// would have shows the rule without a second account.
TEST(SecureFileOwner, RefusesAFileOfAnotherUserOrGroup) {
    struct stat theirs {};
    theirs.st_mode = S_IFREG | 0600;
    theirs.st_nlink = 1;
    theirs.st_uid = geteuid() + 1;
    theirs.st_gid = getegid();
    const std::string error = sf::detail::check_status(theirs, "/dev/shm/x", false, sf::Sharing::user, -1);
    EXPECT_NE(error.find("belongs to"), std::string::npos) << error;
    EXPECT_NE(error.find("not to you"), std::string::npos) << error;

    // The group form trusts the group, not the owner.
    EXPECT_EQ(sf::detail::check_status(theirs, "/dev/shm/x", false, sf::Sharing::group, -1), "");
    theirs.st_gid = getegid() + 1;
    EXPECT_NE(sf::detail::check_status(theirs, "/dev/shm/x", false, sf::Sharing::group, -1).find("group"),
              std::string::npos);
}

TEST_F(SecureFile, FoldersFollowTheSameRules) {
    const mode_t old = umask(0);
    EXPECT_EQ(sf::ensure_directory(at("run")), "");
    umask(old);
    EXPECT_EQ(modeOf(at("run")), 0700u);
    EXPECT_EQ(sf::ensure_directory(at("run")), "");  // again: it is there and fine

    ASSERT_EQ(mkdir(at("open-folder").c_str(), 0755), 0);
    ASSERT_EQ(chmod(at("open-folder").c_str(), 0755), 0);
    EXPECT_NE(sf::ensure_directory(at("open-folder")).find("chmod 0700"), std::string::npos);
    ASSERT_EQ(symlink(at("run").c_str(), at("link-to-run").c_str()), 0);
    EXPECT_NE(sf::ensure_directory(at("link-to-run")).find("symbolic link"), std::string::npos);
    makeFile(at("plain"), 0600);
    EXPECT_NE(sf::ensure_directory(at("plain")).find("not a folder"), std::string::npos);
}

TEST_F(SecureFile, TellsASharedPlace) {
    EXPECT_TRUE(sf::in_shared_place("/tmp/anything"));
    EXPECT_FALSE(sf::in_shared_place(at("anything")));  // mkdtemp's folder is 0700
}

}  // namespace
