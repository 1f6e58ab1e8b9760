#pragma once
// What the scanner object's tests share: a private folder, waiting on the
// event loop, files read and written whole.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/input.h>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/platform/input/fake_input_tree.h"
#include "tests/scanner/scancore/scancore_test_support.h"

// Failed comparisons of texts show the texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace scanner_testing {

using brevanta::platform::testing::FakeInputTree;
using brevanta::platform::testing::inputEvent;
using brevanta::platform::testing::records;
using brevanta::platform::testing::tap;
using brevanta::platform::testing::writeAll;

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/edo-scanner-XXXXXX";
        if (::mkdtemp(tmpl))
            path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    QString qfile(const std::string& name) const { return QString::fromStdString(file(name)); }

private:
    std::string path_;
};

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while (to see that nothing more arrives).
inline void processFor(int ms) {
    waitUntil([] { return false; }, ms);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool fileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace scanner_testing
