#include "tests/app/screen_shots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

bool copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// One entry of an X authority file: any address, the display's number,
// a MIT-MAGIC-COOKIE-1 of 16 random bytes (what xauth writes for
// xvfb-run, read by both the server and the program).
QByteArray authorityEntry(int number) {
    const auto field = [](const QByteArray& bytes) {
        QByteArray out(2, '\0');
        qToBigEndian<quint16>(static_cast<quint16>(bytes.size()), out.data());
        return out + bytes;
    };
    QByteArray cookie(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(cookie.data()), 4);
    QByteArray family(2, '\0');
    qToBigEndian<quint16>(0xffff, family.data()); // FamilyWild
    return family + field({}) + field(QByteArray::number(number)) + field("MIT-MAGIC-COOKIE-1") +
           field(cookie);
}

} // namespace

ScreenServers::ScreenServers(int firstDisplay) : next_(firstDisplay) {}

ScreenServers::~ScreenServers() {
    stop();
}

void ScreenServers::stop() {
    for (auto& [key, server] : servers_) {
        if (server.process->state() == QProcess::NotRunning)
            continue;
        // Asked to end, the server removes its lock file and socket; killed,
        // it would leave them for the next test to step over.
        server.process->terminate();
        if (!server.process->waitForFinished(20000)) {
            server.process->kill();
            server.process->waitForFinished();
        }
    }
    servers_.clear();
}

ScreenServers::Display ScreenServers::display(int slot, const QString& screen) {
    const auto key = std::make_pair(slot, screen);
    if (const auto found = servers_.find(key);
        found != servers_.end() && found->second.process->state() == QProcess::Running)
        return found->second.display;
    Server server;
    for (int tries = 0; tries < 64 && server.display.name.isEmpty(); ++tries) {
        const int number = next_++;
        const QString authority = dir_.filePath(QStringLiteral("authority-%1").arg(number));
        QFile file(authority);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(authorityEntry(number)) < 0)
            break;
        file.close();
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral("Xvfb"));
        // "-displayfd 1": the server writes its number to standard output
        // once it accepts connections. "-noreset": a server resets when its
        // last client leaves, which costs about what a start does (its
        // keyboard map compiled again); the state a program leaves goes with
        // its connection. No screen saver nor power saving: a server now
        // outlives the ten minutes after which they would blank the screen.
        process->setArguments({QStringLiteral(":%1").arg(number), "-screen", "0", screen + "x24", "-nolisten",
                               "tcp", "-auth", authority, "-displayfd", "1", "-noreset", "-s", "0", "-dpms"});
        process->setStandardErrorFile(dir_.filePath(QStringLiteral("server-%1.log").arg(number)));
        const pid_t parent = ::getpid();
        process->setChildProcessModifier([parent] {
            // Ends with the test's thread even when the test is killed.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
        });
        process->start();
        QByteArray said;
        while (!said.contains('\n') && process->waitForReadyRead(60000))
            said += process->readAllStandardOutput();
        if (said.trimmed() == QByteArray::number(number)) {
            server.process = std::move(process);
            server.display =
                Display{QStringLiteral(":%1").arg(number), authority, server.process->processId()};
            break;
        }
        // The number is another server's (its lock file names a live
        // process, or its socket is held): the next one.
        process->kill();
        process->waitForFinished();
        QFile log(dir_.filePath(QStringLiteral("server-%1.log").arg(number)));
        lastError_ = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    }
    if (server.display.name.isEmpty())
        return {};
    const Display made = server.display;
    servers_[key] = std::move(server);
    return made;
}

ScreenShots::ScreenShots(int displayBase, int displaySpread)
    : servers_(displayBase + static_cast<int>(::getpid()) % displaySpread * 8) {}

void ScreenShots::prepare() {
    QVERIFY(bin_.isValid());
    const QString build = qEnvironmentVariable("EDO_BUILD_DIR");
    QVERIFY(QFile::copy(build + "/bin/ulmar_edo", bin_.filePath("ulmar_edo")));
    QFile::setPermissions(bin_.filePath("ulmar_edo"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    shots_ = build + "/screens";
    QDir().mkpath(shots_);
}

QString ScreenShots::dataFolder(UiFixture& fixture, const Shot& shot) {
    const QString folder = bin_.filePath("data-" + shot.name);
    // Made once per key; every shot runs over a copy of its own.
    const QString key = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(shot.options)).toJson()) +
                        shot.sql.join(QChar(0));
    if (const auto made = madeFolders_.constFind(key); made != madeFolders_.constEnd()) {
        [&] { QVERIFY(copyFolder(*made, folder)); }();
        return QTest::currentTestFailed() ? QString() : folder;
    }
    // Kept as made: the programs change their own copies.
    const QString made = bin_.filePath(QStringLiteral("made-%1").arg(madeFolders_.size()));
    [&] {
        QVERIFY(fixture.start(shot.options));
        for (const QString& sql : shot.sql)
            fixture.query(sql);
        fixture.release();
        QVERIFY(copyFolder(fixture.dataDir(), made));
        QVERIFY(copyFolder(made, folder));
    }();
    if (!QTest::currentTestFailed())
        madeFolders_.insert(key, made);
    return QTest::currentTestFailed() ? QString() : folder;
}

QStringList ScreenShots::takeAll(UiFixture& fixture, const QList<Shot>& list, const QString& screen) {
    QStringList folders;
    for (const Shot& shot : list) {
        folders << dataFolder(fixture, shot);
        if (QTest::currentTestFailed())
            return {};
    }
    for (int first = 0; first < list.size(); first += kPrograms) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (int i = first; i < std::min<int>(first + kPrograms, list.size()); ++i)
            running.push_back(
                start(list[i].name, folders[i], screen, list[i].script, i, list[i].ready, list[i].when));
        for (auto& process : running)
            finish(*process);
    }
    return folders;
}

void ScreenShots::checkPictures(const QList<Shot>& list, QSize window) const {
    for (const Shot& shot : list) {
        const QString file = picture(shot.name);
        const QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QCOMPARE(image.size(), window);
        // Not one flat colour: something is drawn.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 20, qPrintable(shot.name));
        // Nor the page under the window's top bar: a screen whose content is
        // not drawn (yet) leaves the header alone on a flat page.
        QSet<QRgb> page;
        for (int y = image.height() / 6; y < image.height(); y += 5)
            for (int x = 0; x < image.width(); x += 5)
                page.insert(image.pixel(x, y));
        QVERIFY2(page.size() > 8,
                 qPrintable(shot.name + QStringLiteral(": the page under the top bar is empty")));
    }
}

void ScreenShots::takeAtSizes(UiFixture& fixture, const QList<Size>& sizes, const QString& what,
                              const AddShots& add) {
    for (const Size& size : sizes) {
        QList<Shot> list;
        for (const QString theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            const QString name =
                QStringLiteral("%1-%2-%3-%4-").arg(what).arg(size.window.width()).arg(size.scale, theme);
            const QString setup =
                QStringLiteral("ui.applyPreset('%1'); ui.fontScale = %2;").arg(theme, size.scale);
            add(list, size, name, setup);
        }
        takeAll(fixture, list, size.screen);
        if (QTest::currentTestFailed())
            return;
        checkPictures(list, size.window);
        if (QTest::currentTestFailed())
            return;
    }
}

std::unique_ptr<QProcess> ScreenShots::start(const QString& name, const QString& data, const QString& screen,
                                             const QString& script, int slot, const QString& ready,
                                             const QString& when) {
    const QString file = picture(name);
    QFile::remove(file);
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    // Qt Quick's software renderer redraws only what changed; the OpenGL
    // path through the X server's software rasterizer redraws the whole
    // window for every frame of an animation (a notice's countdown bar runs
    // while a picture waits for the window to settle), which made most of
    // these tests' processor time. The pictures are for layout, which both
    // draw alike. The default OpenGL path stays exercised by the tests that
    // judge input and timing through the real program (program, keys,
    // notice roads).
    env.insert("QT_QUICK_BACKEND", "software");
    env.insert("EDO_DATA_DIR", data);
    env.insert("EDO_GRAB_FILE", file);
    env.insert("EDO_GRAB_JS", script);
    if (!ready.isEmpty())
        env.insert("EDO_GRAB_READY", ready);
    if (!when.isEmpty())
        env.insert("EDO_GRAB_WHEN", when);
    const ScreenServers::Display display = servers_.display(slot % kPrograms, screen);
    if (display.name.isEmpty())
        qWarning().noquote() << "no X server for" << name << servers_.lastError();
    env.insert("DISPLAY", display.name);
    env.insert("XAUTHORITY", display.authority);
    program->setProcessEnvironment(env);
    program->setProgram(bin_.filePath("ulmar_edo"));
    program->setProperty("name", name);
    program->setProperty("data", data);
    program->start();
    return program;
}

void ScreenShots::finish(QProcess& program) {
    // The program ends by itself: at its fixed times, or once its
    // conditions held or 90 s after one did not.
    if (!program.waitForFinished(150000)) {
        program.kill();
        program.waitForFinished();
    }
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        qWarning().noquote() << program.property("name").toString() << program.readAllStandardError();
        // The program writes its Qt messages, a fatal one included, and its
        // crash report to its start-up log, not to standard error: the log
        // names the reason, and it goes with the temporary folder.
        QFile log(program.property("data").toString() + "/startup-error.log");
        if (log.open(QIODevice::ReadOnly))
            qWarning().noquote() << log.readAll();
    }
}
