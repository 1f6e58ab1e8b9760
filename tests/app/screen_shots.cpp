#include "tests/app/screen_shots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <vector>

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

} // namespace

ScreenShots::ScreenShots(int displayBase, int displaySpread)
    : displayBase_(displayBase), displaySpread_(displaySpread) {}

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
    for (int first = 0; first < list.size(); first += 4) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (int i = first; i < std::min<int>(first + 4, list.size()); ++i)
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
    env.insert("EDO_DATA_DIR", data);
    env.insert("EDO_GRAB_FILE", file);
    env.insert("EDO_GRAB_JS", script);
    if (!ready.isEmpty())
        env.insert("EDO_GRAB_READY", ready);
    if (!when.isEmpty())
        env.insert("EDO_GRAB_WHEN", when);
    program->setProcessEnvironment(env);
    program->setProgram(QStringLiteral("xvfb-run"));
    // A display number of this run's own, so that parallel runs seldom meet.
    // "-a" after it steps on to the next free number when that one is
    // taken: by another test's server, or by this slot's previous server,
    // which xvfb-run only signals to end and which may linger on a loaded
    // machine.
    const int display = displayBase_ + (static_cast<int>(::getpid()) % displaySpread_) * 8 + slot % 8;
    program->setArguments({"-n", QString::number(display), "-a", "-s", "-screen 0 " + screen + "x24",
                           bin_.filePath("ulmar_edo")});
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
