#pragma once
// The real program on X servers of the test's own with its screenshot
// scenario (EDO_GRAB_FILE, EDO_GRAB_JS) over copies of data folders made by
// the interface tests' fixture. The pictures stay in the build folder's
// "screens" for a person to look at. The calls report through QtTest: after
// one of them, stop when QTest::currentTestFailed().
#include "tests/ui/ui_fixture.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

// The X servers (Xvfb) of one test: one per program slot and screen size,
// started when a picture first needs it and kept until the object goes, so
// that each picture pays for a program start and not for a server's. Each
// server has an authority file with a cookie of its own, listens on no TCP
// port and ends with the object, or with the thread that started it if the
// test dies first. A display number that is another server's (its lock file
// or its socket) is stepped over.
class ScreenServers {
public:
    // Display numbers are tried from `firstDisplay` on.
    explicit ScreenServers(int firstDisplay);
    ~ScreenServers();
    ScreenServers(const ScreenServers&) = delete;
    ScreenServers& operator=(const ScreenServers&) = delete;

    struct Display {
        QString name; // ":<n>", empty when no server could be started
        QString authority;
        qint64 pid = 0;
    };

    // The slot's server of that screen ("<width>x<height>"), started on
    // first use or when it has ended.
    Display display(int slot, const QString& screen);
    // Ends every server and waits until it has ended.
    void stop();
    // What the last server that failed to start wrote.
    QString lastError() const { return lastError_; }

private:
    struct Server {
        std::unique_ptr<QProcess> process;
        Display display;
    };

    QTemporaryDir dir_;
    std::map<std::pair<int, QString>, Server> servers_;
    int next_;
    QString lastError_;
};

class ScreenShots {
public:
    struct Shot {
        QString name;
        QVariantMap options;
        QString script;
        // Statements run over the fixture's database before it is released.
        QStringList sql = {};
        // Qt Quick expressions: the script runs once `ready` holds, the
        // picture is taken once `when` holds after it. Without either the
        // program's fixed times apply.
        QString ready = {};
        QString when = {};
    };

    // A window size the pictures are taken at: the virtual screen, the
    // window the program makes on it, and the text scale.
    struct Size {
        QString screen;
        QSize window;
        QString scale;
    };

    // Made before the fixture, which moves the temporary folder into its
    // own and empties it at every start. `displayBase` and `displaySpread`
    // keep this test's X displays apart from another screenshot test's.
    // At most kPrograms programs run at once, each on its slot's server.
    ScreenShots(int displayBase, int displaySpread);

    // Copies the program into a folder of its own and makes "screens".
    void prepare();

    QString picture(const QString& name) const { return shots_ + "/" + name + ".png"; }

    static constexpr int kPrograms = 4;

    // Every shot at once, four programs at a time, each over a copy of its
    // data folder; the data folders in the order of the list.
    QStringList takeAll(UiFixture& fixture, const QList<Shot>& list, const QString& screen = "1600x1000");

    // A statement for scenario expressions: `find(item, name)` gives the item
    // of that object name in the tree under `item`, or null.
    static constexpr const char* kFindItem =
        "const find = (item, name) => { if (item.objectName === name) return item;"
        " for (let i = 0; i < item.children.length; ++i) {"
        "  const found = find(item.children[i], name); if (found) return found }"
        " return null };";

    // Scenario conditions: the document list is read and the start's poll
    // has ended; the notices of the start are closed (they would stand over
    // the page), to be put before a condition.
    static constexpr const char* kListRead = "edo.documentsLoaded && !edo.busy";
    static constexpr const char* kNoticesClosed = "(notices.closeAll(), true) && ";

    // The smallest window with the largest text (900 x 640, text 1.8) and
    // the usual one (1280 x 800, text 1.0).
    static QList<Size> smallestAndUsual() {
        return {{QStringLiteral("940x700"), QSize(900, 640), QStringLiteral("1.8")},
                {QStringLiteral("1600x1000"), QSize(1280, 800), QStringLiteral("1.0")}};
    }

    // Each picture is there, of the window's size and not one flat colour.
    void checkPictures(const QList<Shot>& list, QSize window = QSize(1280, 800)) const;

    // The pictures of `add` at each size, in the dark and the light theme:
    // `add` appends one theme's shots, given the start of their names
    // ("<what>-<width>-<scale>-<theme>-") and the statement that sets the
    // theme and the text scale, to be put before each script. Each size's
    // shots are taken together and checked; a failure ends it.
    using AddShots =
        std::function<void(QList<Shot>& list, const Size& size, const QString& name, const QString& setup)>;
    void takeAtSizes(UiFixture& fixture, const QList<Size>& sizes, const QString& what, const AddShots& add);

    // The program on the slot's virtual screen of that size over the data
    // folder.
    std::unique_ptr<QProcess> start(const QString& name, const QString& data, const QString& screen,
                                    const QString& script, int slot, const QString& ready = {},
                                    const QString& when = {});
    void finish(QProcess& program);

    ScreenServers& servers() { return servers_; }

private:
    // The fixture's data folder for the shot, copied aside; its path. Shots
    // over the same options and statements get copies of one folder.
    QString dataFolder(UiFixture& fixture, const Shot& shot);

    // The folder made for each options-and-statements key, kept as made.
    QMap<QString, QString> madeFolders_;
    QTemporaryDir bin_;
    QString shots_;
    ScreenServers servers_;
};
