// The X servers of a screenshot test: each ends with the test, whether the
// test ends, fails a picture or is killed; a display number that another
// server holds is stepped over; only a program with the server's cookie gets
// in. A run of the screenshot code is this program again, started by the
// test with EDO_SCREEN_SERVERS_RUN.
#include "tests/app/screen_shots.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Whether a client with that authority file (none when empty) is let in.
bool letIn(const QString& display, const QString& authority) {
    const QByteArray before = qgetenv("XAUTHORITY");
    qputenv("XAUTHORITY", authority.isEmpty() ? QByteArray("/nonexistent") : QFile::encodeName(authority));
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool in = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    qputenv("XAUTHORITY", before);
    return in;
}

// Whether the process is an X server still running (not gone, not a zombie
// nor another program under a reused number).
bool serverRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return line.contains("(Xvfb)") && close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
}

// The abstract socket an X server of that number listens on, held.
int holdSocket(int number) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    std::memcpy(address.sun_path + 1, path.constData(), path.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr const char* kRun = "EDO_SCREEN_SERVERS_RUN";
constexpr const char* kOut = "EDO_SCREEN_SERVERS_OUT";

} // namespace

class ScreenServersTest : public QObject {
    Q_OBJECT

private slots:
    // No server of a run is left once the run's program has gone: neither
    // the process nor its lock file and socket, which would make the next
    // test step over the number.
    void serversEndWithTheTest_data() {
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("exitCode"); // -1: killed
        QTest::newRow("the test ends") << "ends" << 0;
        QTest::newRow("a picture fails") << "fails" << 1;
        QTest::newRow("the test is killed") << "killed" << -1;
    }

    void serversEndWithTheTest() {
        QFETCH(QString, run);
        QFETCH(int, exitCode);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const QString list = out.filePath("servers");
        QProcess test;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRun, run);
        env.insert(kOut, list);
        test.setProcessEnvironment(env);
        test.setProcessChannelMode(QProcess::ForwardedChannels);
        test.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("app_screen_servers_test"), QStringLiteral("serversOfARun")});
        QVERIFY(test.waitForStarted());
        const auto listed = [&] {
            QFile file(list);
            return file.open(QIODevice::ReadOnly)
                       ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                       : QStringList();
        };
        if (exitCode < 0) {
            QTRY_COMPARE_WITH_TIMEOUT(listed().size(), 2, 120000);
            ::kill(static_cast<pid_t>(test.processId()), SIGKILL);
            QVERIFY(test.waitForFinished(60000));
            QCOMPARE(test.exitStatus(), QProcess::CrashExit);
        } else {
            QVERIFY(test.waitForFinished(240000));
            QCOMPARE(test.exitStatus(), QProcess::NormalExit);
            QCOMPARE(test.exitCode(), exitCode);
        }
        const QStringList servers = listed();
        QCOMPARE(servers.size(), 2);
        for (const QString& server : servers) {
            const QStringList fields = server.split(' ');
            QCOMPARE(fields.size(), 2);
            const qint64 pid = fields[0].toLongLong();
            const QString number = fields[1].mid(1);
            QTRY_VERIFY2_WITH_TIMEOUT(!serverRuns(pid), qPrintable(server), 60000);
            QTRY_VERIFY2_WITH_TIMEOUT(!QFile::exists("/tmp/.X" + number + "-lock"), qPrintable(server),
                                      60000);
            QVERIFY2(!QFile::exists("/tmp/.X11-unix/X" + number), qPrintable(server));
        }
    }

    // The screenshot code's side of the test above: pictures in two slots,
    // the second one never written when the run is to fail; or two servers
    // and a wait to be killed.
    void serversOfARun() {
        const QString run = qEnvironmentVariable(kRun);
        if (run.isEmpty())
            QSKIP("run by serversEndWithTheTest");
        ScreenShots shots{13000, 200};
        shots.prepare();
        if (QTest::currentTestFailed())
            return;
        QFile list(qEnvironmentVariable(kOut));
        QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
        const QString screen = QStringLiteral("940x700");
        for (int slot = 0; slot < 2; ++slot) {
            const ScreenServers::Display display = shots.servers().display(slot, screen);
            QVERIFY2(!display.name.isEmpty(), qPrintable(shots.servers().lastError()));
            list.write(QStringLiteral("%1 %2\n").arg(display.pid).arg(display.name).toUtf8());
        }
        if (run == "killed") {
            QTest::qWait(600000);
            QFAIL("not killed");
        }
        QTemporaryDir data;
        QVERIFY(data.isValid());
        for (int slot = 0; slot < 2; ++slot) {
            // A picture into a folder that does not exist is never written.
            const QString name = (run == "fails" && slot == 1 ? QStringLiteral("missing/") : QString()) +
                                 QStringLiteral("servers-%1-%2").arg(run).arg(slot);
            auto program = shots.start(name, data.filePath(QString::number(slot)), screen, {}, slot,
                                       QStringLiteral("true"), QStringLiteral("true"));
            shots.finish(*program);
            QVERIFY2(QImage(shots.picture(name)).size() == QSize(900, 640), qPrintable(name));
        }
    }

    // A number held by another server, or whose socket is held, is stepped
    // over; the server started is let in to with its cookie only.
    void takenNumbersAreSteppedOver_data() {
        QTest::addColumn<bool>("server");
        QTest::newRow("another test's server") << true;
        QTest::newRow("a socket held without a lock file") << false;
    }

    void takenNumbersAreSteppedOver() {
        QFETCH(bool, server);
        ScreenServers other{13600 + static_cast<int>(::getpid()) % 200 * 8};
        int taken = -1;
        int socket = -1;
        if (server) {
            const ScreenServers::Display held = other.display(0, QStringLiteral("640x480"));
            QVERIFY2(!held.name.isEmpty(), qPrintable(other.lastError()));
            taken = held.name.mid(1).toInt();
        } else {
            for (int number = 15300 + static_cast<int>(::getpid()) % 200 * 8; socket < 0; ++number) {
                if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                    continue;
                socket = holdSocket(number);
                taken = number;
            }
        }
        ScreenServers servers{taken};
        const ScreenServers::Display display = servers.display(0, QStringLiteral("800x600"));
        if (socket >= 0)
            ::close(socket);
        QVERIFY2(!display.name.isEmpty(), qPrintable(servers.lastError()));
        QVERIFY(display.name != QStringLiteral(":%1").arg(taken));
        QVERIFY(letIn(display.name, display.authority));
        QVERIFY(!letIn(display.name, {}));
    }
};

QTEST_MAIN(ScreenServersTest)
#include "screen_servers_test.moc"
