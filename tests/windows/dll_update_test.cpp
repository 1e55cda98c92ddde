// XelPxi.dll under Wine: the progress lines of the firmware update on a
// Windows standard output, which is in text mode.  Only the path of an image
// file that cannot be opened runs here (a whole update waits 162 s; the unit
// tests check it with their virtual clock).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "wine_fixture.h"

namespace {
using xeltest::WineSimTest;

// Runs op with standard output going to a file in text mode, as to a console
// or a pipe, and gives the bytes that reached the file.
template <typename Op>
std::string stdoutBytesOf(Op op) {
    const char *path = "xelpxi-stdout.bin";
    std::fflush(stdout);
    const int saved = _dup(1);
    std::FILE *file = std::fopen(path, "wb");
    _dup2(_fileno(file), 1);
    _setmode(1, _O_TEXT);
    op();
    std::fflush(stdout);
    const int modeAfter = _setmode(1, _O_BINARY);
    _dup2(saved, 1);
    _close(saved);
    std::fclose(file);
    EXPECT_EQ(modeAfter, _O_TEXT) << "the library left standard output in another mode";
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(path);
    return bytes;
}

TEST_F(WineSimTest, UpdateProgressLinesEndInExactlyCrLf) {
    const XelHandle handle = open(12, false);
    int result = 0;
    const std::string bytes = stdoutBytesOf([&] { result = XEL_OnlineUpdate(handle, "no-such-image.rbf"); });
    EXPECT_EQ(result, XEL_ERR_NO_CARD);
    EXPECT_EQ(bytes, "open error\r\n");
    // The caller's own text output is still translated as before.
    EXPECT_EQ(stdoutBytesOf([] { std::printf("caller\n"); }), "caller\r\n");
}

}  // namespace
