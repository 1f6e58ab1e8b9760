// The real scanner screens over the real scanner object, in a private X
// server: pictures of the card and the wizard dialog in the light and the
// dark theme (saved under the build folder to be looked at), and every test
// code the dialog draws read back from the picture by zbarimg or dmtxread,
// at the pixel ratio the test runs with (1, or 1.5 through QT_SCALE_FACTOR).
#include "app/ui_settings.h"
#include "scanner/scanner_bridge.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include "scanner/scancore/scanner_profile.h"
#include "scanner/scancore/scanner_wizard.h"
#include "tests/scanner/support/pty_pair.h"
#include "tests/scanner/support/scanner_test_support.h"
#include "tests/scanner/support/without_file_override.h"

Q_IMPORT_QML_PLUGIN(EdoTolvexPlugin)

using brevanta::app::ScannerBridge;
using namespace scanner_testing;

namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// What a reader finds in a picture: zbarimg's "TYPE:data" lines, or
// dmtxread's data with FNC1 shown as GS; empty when it finds nothing.
QByteArray readCode(const QString& tool, const QString& picture) {
    QProcess p;
    const QStringList args =
        tool == "zbarimg" ? QStringList{"-q", picture} : QStringList{"-G", "29", picture};
    p.start(tool, args);
    if (!p.waitForFinished(60000))
        return "timeout";
    return p.readAllStandardOutput();
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        tree_->install();
        bridge_ = std::make_unique<ScannerBridge>(dir_.qfile("scanner-profile.json"));
        engine_.addImportPath("qrc:/qt/qml");
        engine_.rootContext()->setContextProperty("ui", &ui_);
        engine_.rootContext()->setContextProperty("scanner", bridge_.get());
        engine_.load(QUrl::fromLocalFile(env("EDO_SOURCE_DIR") + "/tests/scanner/ui/ScreensHost.qml"));
        ASSERT_FALSE(engine_.rootObjects().isEmpty());
        window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        ASSERT_TRUE(window_);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ratio_ = window_->devicePixelRatio();
        suffix_ = ratio_ > 1.25 ? "-dpr1.5" : "";
        out_ = QDir(env("EDO_BUILD_DIR")).filePath("tests/scanner/screens");
        QDir().mkpath(out_);
    }

    void settle() { QTest::qWait(400); }

    QImage grab(const QString& name) {
        settle();
        const QImage image = window_->grabWindow();
        const QString path = out_ + "/" + name + suffix_ + ".png";
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return image;
    }

    // A picture of both themes, the light one returned.
    QImage grabBoth(const QString& name) {
        ui_.applyPreset("dark");
        grab(name + "-dark");
        ui_.applyPreset("light");
        return grab(name + "-light");
    }

    // The code view cut out of a picture of the window, and what reads it.
    QByteArray decodeShownCode(const QImage& window, const QString& tool, const QString& name) {
        QQuickItem* view = window_->findChild<QQuickItem*>("barcode");
        EXPECT_TRUE(view && view->isVisible());
        if (!view)
            return {};
        const QRectF scene = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
        const QRect pixels(qRound(scene.x() * ratio_), qRound(scene.y() * ratio_),
                           qRound(scene.width() * ratio_), qRound(scene.height() * ratio_));
        const QString path = out_ + "/code-" + name + suffix_ + ".png";
        EXPECT_TRUE(window.copy(pixels).save(path));
        return readCode(tool, path);
    }

    TempDir dir_;
    std::unique_ptr<FakeInputTree> tree_;
    brevanta::app::UiSettings ui_{QString()};
    std::unique_ptr<ScannerBridge> bridge_;
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
    qreal ratio_ = 1;
    QString suffix_, out_;
};

TEST_F(Screens, TheCardAndTheWizardDrawCodesThatReadBack) {
    EXPECT_EQ(window_->size(), QSize(1280, 800));
    grabBoth("card-unbound");

    // A scanner set up on the simulator, and one scan seen.
    bridge_->bindDevice("SIM");
    bridge_->startWizard();
    for (int i = 0; i < 5; ++i)
        bridge_->simulate("gs_f8");
    bridge_->applyWizardResult();
    bridge_->cancelWizard();
    bridge_->simulate("perfect");
    ASSERT_TRUE(bridge_->configured());
    grabBoth("card-configured");

    QObject* wizard = window_->findChild<QObject*>("scannerWizard");
    ASSERT_TRUE(wizard);
    QMetaObject::invokeMethod(wizard, "open");
    settle();
    ASSERT_TRUE(bridge_->wizardActive()) << "opening starts the wizard";
    ASSERT_EQ(bridge_->wizardStep(), 0);

    const auto& codes = scancore::wizardTestCodes();
    // What the readers print for each step: zbarimg "TYPE:data" (GS1-128's
    // leading FNC1 dropped, the inner one as GS), dmtxread the data after
    // the leading FNC1 that makes it a GS1 symbol.
    const struct {
        const char* tool;
        QByteArray expected;
        const char* scenario; // played afterwards, so that the report has findings of every level
    } steps[] = {
        {"zbarimg", "EAN-13:4600000000008\n", "perfect"},
        {"zbarimg", "CODE-128:" + QByteArray::fromStdString(codes[1].payload) + "\n", "nogs"},
        {"dmtxread", "\x1D" + QByteArray::fromStdString(codes[2].payload), "gs_f8"},
        {"dmtxread", "\x1D" + QByteArray::fromStdString(codes[3].payload), "truncate"},
        {"dmtxread", "\x1D" + QByteArray::fromStdString(codes[4].payload), "layout"},
    };
    for (int step = 0; step < 5; ++step) {
        const QString name = QString::fromStdString(codes[size_t(step)].id);
        const QImage picture = step == 0 || step == 2 ? grabBoth("wizard-" + name) : grab("wizard-" + name);
        const QByteArray read = decodeShownCode(picture, steps[step].tool, name);
        EXPECT_EQ(read, steps[step].expected) << name.toStdString() << " at ratio " << ratio_;
        bridge_->simulate(steps[step].scenario);
        ASSERT_EQ(bridge_->wizardStep(), step + 1);
    }
    grabBoth("wizard-report");
    QQuickItem* report = window_->findChild<QQuickItem*>("reportPage");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isVisible());
}

// A keyboard device the program may not read, chosen: the card and the
// wizard say why no scan will come, inside their panels.
TEST_F(Screens, AnUnreadableDeviceSaysWhy) {
    WithoutFileOverride asAUser;
    ASSERT_GE(tree_->add({7, "Zebra DS2208", "usb-0000:00:14.0-7/input0", 0x05e0, 0x1200}), 0);
    ASSERT_EQ(::chmod(tree_->nodePath(7).c_str(), 0), 0);
    bridge_->refreshDevices(); // "Обновить список", then the device chosen from it
    bridge_->bindDevice("usb-0000:00:14.0-7/input0#VID_05E0&PID_1200");
    ASSERT_FALSE(bridge_->deviceProblem().isEmpty());
    const QRectF shown(0, 0, window_->width(), window_->height());
    const auto inside = [&](QQuickItem* label, const char* name) {
        EXPECT_TRUE(label && label->isVisible()) << name;
        if (!label)
            return;
        EXPECT_TRUE(shown.contains(label->mapRectToScene(QRectF(0, 0, label->width(), label->height()))))
            << name;
        EXPECT_GT(label->property("lineCount").toInt(), 0) << name;
    };
    grabBoth("card-unreadable");
    inside(window_->findChild<QQuickItem*>("deviceProblem"), "deviceProblem");

    // The device's own row, scrolled into view.
    auto* page = window_->findChild<QQuickItem*>("page");
    QQuickItem* row = nullptr; // a delegate of the list: found among the visual children
    const std::function<void(QQuickItem*)> look = [&](QQuickItem* item) {
        if (item->objectName().startsWith("deviceProblem_") && item->isVisible())
            row = item;
        for (QQuickItem* child : item->childItems())
            look(child);
    };
    look(window_->contentItem());
    ASSERT_TRUE(page);
    ASSERT_TRUE(row);
    page->setProperty(
        "contentY", row->mapToItem(page->property("contentItem").value<QQuickItem*>(), QPointF()).y() - 200);
    grabBoth("card-unreadable-row");
    inside(row, "the device's row");

    page->setProperty("contentY", 0);
    QObject* wizard = window_->findChild<QObject*>("scannerWizard");
    ASSERT_TRUE(wizard);
    QMetaObject::invokeMethod(wizard, "open");
    grabBoth("wizard-unreadable");
    inside(window_->findChild<QQuickItem*>("deviceProblemNote"), "deviceProblemNote");
    QMetaObject::invokeMethod(wizard, "close");
}

// A serial port this user may not open, chosen: the card's port line and
// the wizard name the group and the command.
// The wizard's first step and the card at 900×640 with text 1.8 and at
// 1280×800 with text 1.0: the right column's texts and boxes stand beside
// its scroll bar, not under it, and the line under the code says whole
// that the scanner will be found by that code (on two lines where one is
// too narrow). Pictures of both, with no input device node to read (the
// X server's keyboards are read where it has the input extension), to be
// looked at.
TEST_F(Screens, TheWizardsFirstStepFitsAtEverySize) {
    FakeInputTree bare(dir_.file("bare"));
    bare.install();
    bridge_->refreshDevices();
    struct Size {
        QSize window;
        double scale;
        const char* name;
    } sizes[] = {{QSize(900, 640), 1.8, "900-1.8"}, {QSize(1280, 800), 1.0, "1280-1.0"}};
    QObject* wizard = window_->findChild<QObject*>("scannerWizard");
    ASSERT_TRUE(wizard);
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        window_->resize(size.window);
        ui_.setFontScale(size.scale);
        ui_.applyPreset("dark");
        grab(QStringLiteral("card-no-device-%1").arg(size.name));
        QMetaObject::invokeMethod(wizard, "open");
        settle();
        ASSERT_EQ(bridge_->wizardStep(), 0);
        grab(QStringLiteral("wizard-first-step-%1").arg(size.name));

        auto* side = window_->findChild<QQuickItem*>("stepText");
        ASSERT_TRUE(side);
        QQuickItem* bar = nullptr;
        for (QQuickItem* child : side->childItems()) {
            if (child->inherits("QQuickScrollBar"))
                bar = child;
        }
        ASSERT_TRUE(bar);
        // Where the texts may reach: the bar's left edge while it is drawn.
        const bool barShown = bar->isVisible() && bar->property("size").toDouble() < 1.0;
        const qreal limit =
            barShown ? bar->mapToScene(QPointF(0, 0)).x() : side->mapToScene(QPointF(side->width(), 0)).x();
        for (const char* name : {"promptLabel", "hintLabel", "keyboardOnlyNote", "deviceProblemNote",
                                 "expectedBox", "receivedBox"}) {
            auto* item = window_->findChild<QQuickItem*>(name);
            ASSERT_TRUE(item) << name;
            if (!item->isVisible())
                continue;
            const qreal right = item->mapToScene(QPointF(item->width(), 0)).x();
            EXPECT_LE(right, limit + 0.5) << name << (barShown ? " runs under the scroll bar" : " is cut");
        }
        auto* line = window_->findChild<QQuickItem*>("codeLengthLine");
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->property("text").toString().endsWith("сканер определится по этому коду"));
        EXPECT_FALSE(line->property("truncated").toBool()) << "the line under the code is cut";
        QMetaObject::invokeMethod(wizard, "close");
        settle();
    }
}

TEST_F(Screens, APortTheUserMayNotOpenSaysWhy) {
    PtyPair pty(dir_.file("scanner"));
    ASSERT_TRUE(pty.ok()) << pty.log();
    ASSERT_EQ(::chmod(pty.near().c_str(), 0), 0);
    WithoutFileOverride asAUser;
    // The program starting with a profile bound to that port.
    scancore::ScannerProfile profile;
    profile.transport = scancore::ScannerTransport::Serial;
    profile.deviceId = pty.link();
    profile.deviceName = "Последовательный порт";
    writeFile(dir_.file("port-profile.json"), scancore::writeProfile(profile));
    auto started = std::make_unique<ScannerBridge>(dir_.qfile("port-profile.json"));
    engine_.rootContext()->setContextProperty("scanner", started.get());
    std::swap(bridge_, started);
    started.reset();
    ASSERT_EQ(bridge_->transport(), "COM-порт");
    ASSERT_TRUE(bridge_->serialStatus().contains("нужна группа dialout"))
        << bridge_->serialStatus().toStdString();
    grabBoth("card-port-denied");
    auto* state = window_->findChild<QQuickItem*>("serialState");
    ASSERT_TRUE(state && state->isVisible());
    EXPECT_EQ(state->property("text").toString(), bridge_->serialStatus());
    EXPECT_GE(state->property("lineCount").toInt(), 2);

    QObject* wizard = window_->findChild<QObject*>("scannerWizard");
    ASSERT_TRUE(wizard);
    QMetaObject::invokeMethod(wizard, "open");
    grabBoth("wizard-port-denied");
    auto* note = window_->findChild<QQuickItem*>("portClosedNote");
    ASSERT_TRUE(note && note->isVisible());
    EXPECT_TRUE(
        note->property("text").toString().endsWith("\"$USER\"\nПока порт закрыт, сканы сюда не придут."));
}

// The input devices report every key of the session: keys typed while no
// window of the program has the focus (into another program) are dropped.
TEST(ScannerFocus, KeysCountOnlyWhileAWindowOfTheProgramHasTheFocus) {
    TempDir dir;
    FakeInputTree tree(dir.file("machine"));
    const int keyboard = tree.add({5, "Keyboard", "usb-1/input0", 0x046d, 0xc31c});
    ASSERT_GE(keyboard, 0);
    tree.install();
    ScannerBridge bridge{QString()};
    const auto typeFrame = [&] {
        EXPECT_TRUE(writeAll(keyboard, records(brevanta::platform::testing::shiftAF8AltGsEnter())));
        processFor(300);
    };
    ASSERT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    typeFrame();
    EXPECT_EQ(bridge.lastRaw(), "") << "typed into another program";

    QWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QThread::msleep(5); // a key of the very millisecond the focus came is in doubt, and left out
    typeFrame();
    EXPECT_EQ(bridge.lastRaw(), "A<F8><GS><CR>");

    window.hide();
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    const QString before = bridge.lastRaw();
    typeFrame();
    EXPECT_EQ(bridge.lastRaw(), before);
}

} // namespace

int main(int argc, char** argv) {
    // A real display: the tests run inside xvfb-run.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
