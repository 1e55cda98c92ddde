// Capture of standard output, byte for byte, around an operation.
#include "support/stdout_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define XELTEST_GETPID _getpid
#define XELTEST_DUP _dup
#define XELTEST_DUP2 _dup2
#define XELTEST_CLOSE _close
#define XELTEST_FILENO _fileno
#else
#include <unistd.h>
#define XELTEST_GETPID getpid
#define XELTEST_DUP dup
#define XELTEST_DUP2 dup2
#define XELTEST_CLOSE close
#define XELTEST_FILENO fileno
#endif

namespace xeltest {

// Redirects at descriptor level, so output that bypasses stdio's buffer is captured too. If the
// file cannot be opened, op still runs once, uncaptured, and the result is empty.
std::string captureStdout(const std::function<void()> &op) {
    // A name of this process and call: test runs of several build folders
    // may share the temporary folder.
    static int calls = 0;
    const std::string path = ::testing::TempDir() + "xeltest_stdout_" + std::to_string(XELTEST_GETPID()) + "_" +
                             std::to_string(++calls) + ".bin";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot capture standard output in " << path;
        op();
        return {};
    }
    // Text buffered before the call must leave now, or it would land in the capture.
    std::fflush(stdout);
    const int out = XELTEST_FILENO(stdout);
    // Keeps the original destination open, since the next call replaces what out refers to.
    const int saved = XELTEST_DUP(out);
    XELTEST_DUP2(XELTEST_FILENO(file), out);
#if defined(_WIN32)
    // The file was opened binary; text mode makes each "\n" arrive as CR LF.
    _setmode(out, _O_TEXT);
#endif
    op();
    // Must precede the restore, or op's buffered tail would go to the original output.
    std::fflush(stdout);
    XELTEST_DUP2(saved, out);
    XELTEST_CLOSE(saved);
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows refuses to delete a file that is still open.
    in.close();
    std::remove(path.c_str());
    return bytes;
}

}  // namespace xeltest
