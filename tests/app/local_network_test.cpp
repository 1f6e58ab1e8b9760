// The interface's engine loads nothing over a network: a picture, an inline
// image of a text and a request from script, all aimed at a loopback server,
// leave that server without a single request, while an engine without the
// factory reaches it with each of them.
#include "app/local_network_factory.h"
#include "tests/standins/edolite/edolite_standin.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using brevanta::app::isLocalUrl;
using brevanta::app::keepEngineLocal;

namespace {

// Three ways for a document to reach an address; `done` turns true when
// each of them has ended, one way or another.
QByteArray documentFor(const QString& base) {
    return QStringLiteral(R"(import QtQuick
Item {
    property int ended: 0
    readonly property bool done: ended === 1 && picture.status !== Image.Loading && picture.status !== Image.Null
    Image { id: picture; source: "%1/picture.png" }
    Text { text: 'ООО Ромашка <img src="%1/inline.png">' }
    Component.onCompleted: {
        const request = new XMLHttpRequest()
        request.onreadystatechange = function () { if (request.readyState === XMLHttpRequest.DONE) ended = 1 }
        request.open("GET", "%1/script")
        request.send()
    }
})")
        .arg(base)
        .toUtf8();
}

} // namespace

class LocalNetworkTest : public QObject {
    Q_OBJECT

private slots:
    void localUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("local");
        QTest::newRow("resource") << "qrc:/qt/qml/EdoTolvex/Main.qml" << true;
        QTest::newRow("file") << "file:///tmp/x.png" << true;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << true;
        QTest::newRow("loopback http") << "http://127.0.0.1:8080/x.png" << false;
        QTest::newRow("https") << "https://example.invalid/x.png" << false;
        QTest::newRow("ftp") << "ftp://host/x" << false;
        QTest::newRow("file on a host") << "file://host/share/x.png" << false;
        QTest::newRow("upper-case scheme") << "HTTP://host/x" << false;
        QTest::newRow("no scheme") << "x.png" << false;
    }
    void localUrls() {
        QFETCH(QString, url);
        QFETCH(bool, local);
        QCOMPARE(isLocalUrl(QUrl(url)), local);
    }

    // Without the factory each of the three reaches the server (so the
    // document does try); with it, none does.
    void refusesEveryAddressButLocalOnes_data() {
        QTest::addColumn<bool>("local");
        QTest::newRow("plain engine") << false;
        QTest::newRow("engine kept local") << true;
    }
    void refusesEveryAddressButLocalOnes() {
        QFETCH(bool, local);
        edo::testing::EdoLiteStandin server;
        QVERIFY(server.running());
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        QQmlEngine engine;
        if (local)
            keepEngineLocal(engine);
        QQmlComponent component(&engine);
        component.setData(documentFor(base), QUrl(QStringLiteral("qrc:/test/Probe.qml")));
        std::unique_ptr<QObject> probe(component.create());
        QVERIFY2(probe, qPrintable(component.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(probe->property("done").toBool(), 10000);
        if (local) {
            // A late request would show up meanwhile.
            QTest::qWait(300);
            QCOMPARE(server.requests().size(), size_t(0));
        } else {
            const auto paths = [&server] {
                QStringList list;
                for (const auto& request : server.requests())
                    list << QString::fromStdString(request.path);
                list.sort();
                return list;
            };
            QTRY_COMPARE_WITH_TIMEOUT(paths(), QStringList({"/inline.png", "/picture.png", "/script"}),
                                      10000);
        }
    }
};

QTEST_MAIN(LocalNetworkTest)
#include "local_network_test.moc"
