// Incoming files, transport waybills, the operator's printed form and the
// payment invoice through the controller: files downloaded from the EDO Lite
// stand-in once, the files the desktop may open, answers; waybills and the
// operator's forms through the scripted operator; invoice file names and
// requisites remembered per seller. Every "open with the default
// application" is captured; HOME, the settings store and the temporary
// folder lie in the test's own folder.
#include "app/edo_controller_internal.h"
#include "edo/core/text.h"
#include "edo/net/http_client.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_edolite.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/scripted_operator.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"
#include "tests/standins/platforma/platforma_standin.h"

#include <QDesktopServices>
#include <QScopeGuard>
#include <QSettings>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace edoctl_test;
using brevanta::app::edoctl::invoiceFileName;
using edo::testing::EdoLiteStandin;
using edo::testing::ScriptedOperator;

namespace {

// One PIN for both ends: the certificate in the test store is made with it, and the controller's
// PIN questions are answered with it. The two uses must agree, or the scenarios that sign or log
// in would stop at the certificate.
const QString kExchangePin = QStringLiteral("2468");
const std::string kFileList = "/api/v3/true-api/elk/incoming-documents";

// Receives every URL handed to the desktop.
class Desktop : public QObject {
    Q_OBJECT

public:
    // Local paths in the order they were opened, repeats included, so a second opening of the same
    // file shows up as a second entry. init() empties the list before each test.
    QStringList urls;

public slots:
    // QDesktopServices calls this by the name "open" registered in initTestCase(), so it must stay
    // a slot that takes one QUrl; a rename here without one there compiles but captures nothing.
    void open(const QUrl& url) { urls << url.toLocalFile(); }
};

// createdAt is in Unix seconds. An empty number and a zero time are meaningful inputs:
// waybillRows() expects the id in place of the number and an empty date for them.
edo::TransportWaybill waybill(const std::string& id, const std::string& number, const std::string& status,
                              int64_t createdAt) {
    edo::TransportWaybill w;
    w.id = id;
    w.number = number;
    w.status = status;
    w.createdAt = createdAt;
    w.shipper = "ООО «Склад»";
    w.destAddress = "г. Москва";
    return w;
}

// The sign flag decides whether the file waits for an answer from us: two files made with true
// give filesPending() == 2 in answersToIncomingFiles().
edo::IncomingFileInfo incomingFile(const std::string& id, const std::string& title, bool sign) {
    edo::IncomingFileInfo f;
    f.id = id;
    f.title = title;
    f.signRequested = sign;
    f.sender.name = "ООО «Ромашка»";
    f.sender.inn = "7701234567";
    return f;
}

// The standard title with the seller's bank, or without the seller's INN.
QByteArray titleWithBank(const QString& number) {
    QByteArray xml = standardTitle(number);
    // The bank block goes between the seller's address and the end of the seller's element.
    // QByteArray::replace does nothing when the text isn't found, so if standardTitle() changes
    // its bytes at this place, the title silently stays without a bank and the checks on document
    // "Б-1" fail.
    xml.replace("</Адрес></СвПрод>",
                "</Адрес><БанкРекв НомерСчета=\"40702810900000000001\"><СвБанк НаимБанк=\"АО «Банк»\" "
                "БИК=\"044525000\" КорСчет=\"30101810400000000225\"/></БанкРекв></СвПрод>");
    return xml;
}

QByteArray titleWithoutSellerInn(const QString& number) {
    QByteArray xml = standardTitle(number);
    // Both attributes are cut out together with the space before them, which keeps the element
    // well formed. As above, the match is byte for byte and a changed standard title would leave
    // the INN in place.
    xml.replace(QStringLiteral(" ИННЮЛ=\"7701234567\" КПП=\"770101001\"").toUtf8(), QByteArray());
    return xml;
}

} // namespace

class ExchangeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(root.isValid());
        // The environment is redirected before the first controller exists, so documents,
        // settings, temporary files and certificates are looked up below root and not in the home
        // of the person who runs the tests.
        const QString home = root.filePath("home");
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
        qputenv("TMPDIR", QFile::encodeName(root.filePath("tmp")));
        QVERIFY(QDir().mkpath(root.filePath("runtime")));
        // Owner-only rights matter here: printingDoesNotDependOnANameInTmp() shows that a runtime
        // folder open to others is passed over in favour of the temporary one, and the tests that
        // expect paths below "runtime" would then fail.
        QVERIFY(QFile::setPermissions(root.filePath("runtime"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath("runtime")));
        // Made once and shared by all tests, since init() doesn't touch the store folder. The
        // thumbprint goes into each account's configuration to name this certificate.
        thumbprint = makeStoreCertificate(root.filePath("store"), kExchangePin);
        QVERIFY(!thumbprint.isEmpty());
        qputenv("EDO_CERT_STORE", QFile::encodeName(root.filePath("store")));
        // The handler object isn't owned by QDesktopServices, so cleanupTestCase() has to
        // unregister it before the member is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        // The maker is installed once but reads platforma and script at the moment an operator is
        // made. That lets each test choose its operator just by setting those members before the
        // controller needs one.
        edo::setOperatorMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            if (account.kind != "platforma-edo" || platforma)
                return {};
            auto made = std::make_shared<ScriptedOperator>(&account.settings);
            made->descriptor = {"platforma-edo", "Платформа ЭДО", "", true};
            // Calling an empty std::function throws, hence the check. The script runs after the
            // descriptor is filled in, so it could replace that too.
            if (script)
                script(*made);
            // The test keeps a share of the operator that the controller works with, so it can
            // read the recorded calls and change failure or documentPdf in the middle of a
            // scenario. If several are made, this is the latest one.
            op = made;
            return made;
        });
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        edo::setOperatorMaker({});
    }
    void init() {
        fixClock();
        // Saved files, remembered invoice requisites and temporary folders from the previous test
        // or data row would change names and defaults in the next one, so the three folders start
        // empty. The runtime and store folders are kept.
        for (const char* sub : {"home/Documents", "home/.config", "tmp"}) {
            QDir(root.filePath(sub)).removeRecursively();
            QDir().mkpath(root.filePath(sub));
        }
        desktop.urls.clear();
        data = std::make_unique<DataFolder>();
        // Drops the previous test's script, whose captures may refer to local variables of a
        // function that has already returned.
        script = {};
    }
    void cleanup() {
        // The controller goes first, while the servers and the data folder it works with still
        // exist. The shared operator pointer is released last of the objects.
        controller.reset();
        server.reset();
        platforma.reset();
        data.reset();
        op.reset();
        // The trusted CA is set through a free function and outlives the controller, so the value
        // left by serveEdoLite() has to be replaced by hand.
        edo::net::setTrustedCaFile("");
    }

    // --- Incoming files ----------------------------------------------------

    void filesDownloadedOnceFromTheStandin() {
        // This creates server, so the replies can be set only after it. The login is already done
        // when the list is fetched.
        connectEdoLite();
        // The two items differ on purpose: f1 has a number, a time and a named sender and waits
        // for a signature; f2 has none of these and shows the fallbacks. Only f1 counts as
        // pending.
        server->setReply(kFileList, {200, R"({"items":[
            {"id":"f1","status":3,"number":"Акт 12","created_at":1765700000,
             "sender":{"id":"7f3a","inn":"7701234567","name":"ООО Ромашка"}},
            {"id":"f2","status":2,"sender":{"inn":"7709999999"}}],"has_next_page":false})"});
        EdoLiteStandin::Reply pdf{200, "%PDF-1.4 акт", "application/pdf"};
        // The file on disk takes its name from this header, not from the list: the title is "Акт
        // 12", while the saved file is "Акт.pdf".
        pdf.headers.emplace("Content-Disposition", "attachment; filename*=UTF-8''%D0%90%D0%BA%D1%82.pdf");
        server->setReply(kFileList + "/f1/content", pdf);
        controller->fetchRange(QString(), QString());

        const QVariantList files = controller->incomingFiles();
        QCOMPARE(files.size(), 2);
        const QVariantMap act = rowOf(files, "title", QStringLiteral("Акт 12"));
        QCOMPARE(act.value("sender").toString(), QStringLiteral("ООО Ромашка"));
        QCOMPARE(act.value("statusTitle").toString(), QStringLiteral("ждёт подписи"));
        // Fetching the list doesn't fetch contents; the flag turns true after the first
        // openIncomingFile().
        QCOMPARE(act.value("downloaded").toBool(), false);
        QCOMPARE(controller->filesPending(), 1);
        // No name: the sender's INN stands for it.
        const QVariantMap other = rowOf(files, "senderInn", QStringLiteral("7709999999"));
        QCOMPARE(other.value("sender").toString(), QStringLiteral("7709999999"));
        QCOMPARE(other.value("date").toString(), QString());

        // Created after the connection and the fetch, so the list begins with the messages of the
        // steps below.
        Notices notices(*controller);
        const qlonglong id = act.value("id").toLongLong();
        controller->openIncomingFile(id);
        const QString saved = root.filePath("home/Documents/Улмар ЭДО/Входящие/Акт.pdf");
        QCOMPARE(desktop.urls, QStringList{saved});
        QCOMPARE(readFile(saved), QByteArray("%PDF-1.4 акт"));
        QCOMPARE(server->requestsTo(kFileList + "/f1/content").size(), 1u);
        QVERIFY(rowOf(controller->incomingFiles(), "id", id).value("downloaded").toBool());
        QVERIFY(notices.texts.isEmpty());

        // Again: the stored content, the same file, no second download.
        controller->openIncomingFile(id);
        QCOMPARE(desktop.urls, QStringList({saved, saved}));
        QCOMPARE(server->requestsTo(kFileList + "/f1/content").size(), 1u);
        // One file in the folder proves that the second opening reused "Акт.pdf" and didn't save a
        // numbered copy beside it.
        QCOMPARE(QDir(QFileInfo(saved).absolutePath()).entryList(QDir::Files).size(), 1);

        // "В папке": the folder, and the path told every time.
        controller->showIncomingFile(id);
        QCOMPARE(desktop.urls.last(), QFileInfo(saved).absolutePath());
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Файл сохранён: ") + saved});

        // A file that cannot be had.
        controller->openIncomingFile(999);
        // No row has the id 999, so the request fails before any operator is asked about it, and
        // the notice joins a fixed beginning with the reason.
        QCOMPARE(notices.texts.last(), QStringLiteral("Файл не получен: Документ не найден."));
        QCOMPARE(controller->status(), QString());
    }

    // Each row gives the name and bytes sent by the operator, the name expected on disk, and
    // whether the file itself is opened. The saved name differs from the sent one just where there
    // is no extension.
    void onlyDocumentsAndPicturesOpenFromTheProgram_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("opened");
        QTest::newRow("pdf") << "акт.pdf" << QByteArray("%PDF") << "акт.pdf" << true;
        // The comparison of extensions ignores case, yet the file keeps the spelling it came with.
        QTest::newRow("upper case") << "Скан.JPEG" << QByteArray("\xFF\xD8\xFF") << "Скан.JPEG" << true;
        QTest::newRow("docx") << "договор.docx" << QByteArray("PK") << "договор.docx" << true;
        QTest::newRow("7z") << "архив.7z" << QByteArray("7z") << "архив.7z" << true;
        QTest::newRow("signature") << "акт.pdf.p7s" << QByteArray("0") << "акт.pdf.p7s" << true;
        // With no extension the first bytes decide: "%PDF" gives "README.pdf", which may be
        // opened, while the unrecognised "MZ" further down gives "data.bin", which may not.
        QTest::newRow("no name, a PDF") << "README" << QByteArray("%PDF-1.7") << "README.pdf" << true;
        QTest::newRow("shell script") << "run.sh" << QByteArray("#!/bin/sh") << "run.sh" << false;
        QTest::newRow("program") << "setup.exe" << QByteArray("MZ") << "setup.exe" << false;
        QTest::newRow("web page") << "page.html" << QByteArray("<html>") << "page.html" << false;
        QTest::newRow("last extension counts")
            << "счёт.pdf.exe" << QByteArray("MZ") << "счёт.pdf.exe" << false;
        // Only the part after the last dot is judged, here "gz", which isn't among the accepted
        // extensions although "7z" is.
        QTest::newRow("tar.gz") << "выгрузка.tar.gz" << QByteArray("\x1F\x8B") << "выгрузка.tar.gz" << false;
        QTest::newRow("no name, unknown") << "data" << QByteArray("MZ") << "data.bin" << false;
        QTest::newRow("desktop entry")
            << "Открыть.desktop" << QByteArray("[Desktop Entry]") << "Открыть.desktop" << false;
    }

    void onlyDocumentsAndPicturesOpenFromTheProgram() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, saved);
        QFETCH(bool, opened);
        // Capturing the fetched values by reference works because startScripted() makes the
        // operator, and so runs the script, while this function is still active.
        script = [&](ScriptedOperator& o) {
            o.files = {incomingFile("x1", "Файл", false)};
            o.fileNames["x1"] = name.toStdString();
            o.fileContents["x1"] = edo::Bytes(content.begin(), content.end());
        };
        startScripted();
        Notices notices(*controller);
        // QVariantList::value(0) gives an empty variant for an empty list, so a missing file turns
        // into id 0 and a failed comparison below instead of a crash.
        controller->openIncomingFile(controller->incomingFiles().value(0).toMap().value("id").toLongLong());
        const QString folder = root.filePath("home/Documents/Улмар ЭДО/Входящие");
        const QString path = folder + "/" + saved;
        // The content is written in both cases. The kind of file affects what is handed to the
        // desktop, not whether it is saved.
        QCOMPARE(readFile(path), content);
        if (opened) {
            QCOMPARE(desktop.urls, QStringList{path});
            QVERIFY(notices.texts.isEmpty());
        } else {
            // For a refused kind the desktop gets the folder, so the user can still reach the
            // file, and the notice names its full path.
            QCOMPARE(desktop.urls, QStringList{folder});
            QCOMPARE(
                notices.texts,
                QStringList{QStringLiteral("Открыть такой файл из программы нельзя — он может быть опасен. "
                                           "Файл сохранён: ") +
                            path});
        }
    }

    void answersToIncomingFiles() {
        script = [](ScriptedOperator& o) {
            o.files = {incomingFile("s1", "Договор", true), incomingFile("s2", "Письмо", true)};
        };
        startScripted();
        // Ids are looked up by title because the controller assigns its own numbers; "s1" and "s2"
        // are the operator's ids.
        const qlonglong contract =
            rowOf(controller->incomingFiles(), "title", QStringLiteral("Договор")).value("id").toLongLong();
        const qlonglong letter =
            rowOf(controller->incomingFiles(), "title", QStringLiteral("Письмо")).value("id").toLongLong();
        QCOMPARE(controller->filesPending(), 2);

        // A refusal without a reason: the service's text alone, no refresh.
        Notices notices(*controller);
        // Counts list refreshes. It must be attached before the answer below, or a refresh caused
        // by it would go unseen.
        QSignalSpy lists(controller.get(), &EdoController::documentsChanged);
        // A reason made of spaces counts as missing: the document stays unanswered, and
        // filesPending() would still include it.
        controller->answerIncomingFile(letter, false, QStringLiteral("   "));
        QCOMPARE(notices.texts,
                 QStringList{QStringLiteral("Напишите причину отказа — её увидит отправитель.")});
        QCOMPARE(lists.size(), 0);
        QCOMPARE(controller->status(), QString());

        controller->answerIncomingFile(contract, true, QString());
        QCOMPARE(notices.texts.last(), QStringLiteral("Ответная подпись отправлена."));
        // The three texts are the earlier request for a reason at index 0, the service's notice
        // that names the document at index 1, and the controller's confirmation at index 2.
        QCOMPARE(notices.texts.size(), 3); // the service's notice first
        QVERIFY(notices.texts[1].contains(QStringLiteral("«Договор»")));
        QCOMPARE(rowOf(controller->incomingFiles(), "id", contract).value("statusTitle").toString(),
                 QStringLiteral("подписан"));
        QCOMPARE(controller->filesPending(), 1);

        controller->answerIncomingFile(letter, false, QStringLiteral(" не нам "));
        QCOMPARE(notices.texts.last(), QStringLiteral("Отказ в подписи отправлен."));
        // The reason reaches the operator trimmed: " не нам " becomes "не нам".
        QCOMPARE(op->requests.back().reason, std::string("не нам"));
        QCOMPARE(rowOf(controller->incomingFiles(), "id", letter).value("statusTitle").toString(),
                 QStringLiteral("отказ"));

        // Answered already.
        controller->answerIncomingFile(contract, false, QStringLiteral("передумали"));
        // The file was signed above, so a later refusal is turned down even though it has a
        // reason.
        QCOMPARE(notices.texts.last(), QStringLiteral("Документ уже подписан."));
    }

    // --- Transport waybills -------------------------------------------------

    void waybillRows() {
        // Four statuses cover the cases: one that waits for us, a finished one, an unknown one and
        // one in preparation. w1 also lacks a number and a time.
        script = [](ScriptedOperator& o) {
            o.waybills = {waybill("w1", "", "CARGO_ON_WAY", 0), waybill("w2", "ТН-2", "DONE", 1765700000),
                          waybill("w3", "ТН-3", "LOST_IN_SPACE", 1765600000),
                          waybill("w4", "ТН-4", "CARGO_PREPARATION", 1765500000)};
        };
        startScripted();
        const QVariantList rows = controller->transportDocs();
        QCOMPARE(rows.size(), 4);
        const QVariantMap first = rows[0].toMap();
        // Fixes the size of the row, so a key added or dropped in transportDocs() has to be
        // matched here.
        QCOMPARE(first.keys().size(), 12);
        QCOMPARE(first.value("id").toString(), QStringLiteral("w1"));
        QCOMPARE(first.value("accountId").toString(), QStringLiteral("pf"));
        // With no number the id "w1" is shown in its place, so the row isn't nameless.
        QCOMPARE(first.value("number").toString(), QStringLiteral("w1"));
        QCOMPARE(first.value("statusTitle").toString(), QStringLiteral("в пути — ждёт приёмки"));
        QCOMPARE(first.value("awaitingUs").toBool(), true);
        QCOMPARE(first.value("date").toString(), QString());
        QCOMPARE(first.value("address").toString(), QStringLiteral("г. Москва"));
        // An unknown status is shown as the operator's own code, as with LOST_IN_SPACE, and isn't
        // treated as waiting for us.
        const QStringList titles{QStringLiteral("завершена"), QStringLiteral("LOST_IN_SPACE"),
                                 QStringLiteral("готовится")};
        // Row 0 was checked above, so row i goes with titles[i - 1]: row 1 is "завершена", row 3
        // is "готовится".
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(rows[i].toMap().value("statusTitle").toString(), titles[i - 1]);
            QCOMPARE(rows[i].toMap().value("awaitingUs").toBool(), false);
        }
        // 1765700000 is 08:13 UTC on 14 December 2025, far enough from midnight that the date is
        // the same in Moscow and in UTC.
        QCOMPARE(rows[1].toMap().value("date").toString(), QStringLiteral("14.12.2025"));
        QCOMPARE(controller->status(), QString());
    }

    void waybillsWithoutPlatforma() {
        // No "operators" entry is added to the folder configuration, so there is no connection
        // that could supply waybills. The list is empty and the reason arrives as a notice.
        data->writeConfig(folderConfig(*data, thumbprint, QString()));
        controller = data->make();
        Notices notices(*controller);
        QVERIFY(controller->transportDocs().isEmpty());
        QCOMPARE(notices.texts,
                 QStringList{QStringLiteral("Накладные не получены: Транспортные накладные ведёт "
                                            "Платформа ЭДО — добавьте подключение к ней.")});
    }

    void waybillAnswers() {
        script = [](ScriptedOperator& o) {
            o.waybills = {waybill("w1", "ТН-1", "CARGO_ON_WAY", 100)};
            // What the scripted operator hands back as the consignee's title; the controller signs
            // and sends this content when the waybill is answered.
            o.prepared.id = "title-1";
            o.prepared.content = edo::toBytes("consignee title");
        };
        startScripted();
        // The row is a copy taken once. All three answers below use it, so it still carries the
        // status from before the first of them.
        const QVariantMap row = controller->transportDocs().value(0).toMap();
        Notices notices(*controller);
        // A refusal without a real reason returns false and sends nothing; the two completed
        // answers return true.
        QVERIFY(!controller->answerTransport(row, false, QStringLiteral("  ")));
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Напишите причину отказа в приёмке груза.")});

        QVERIFY(controller->answerTransport(row, true, QString()));
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Груз принят: титул грузополучателя подписан и отправлен."));
        // The operator's call log shows that acceptance, and not refusal, was asked for, and for
        // this waybill.
        QVERIFY(op->calls.end() != std::find(op->calls.begin(), op->calls.end(), "prepareWaybill:accept:w1"));

        QVERIFY(controller->answerTransport(row, false, QStringLiteral(" груз повреждён ")));
        QCOMPARE(notices.texts.last(), QStringLiteral("Отказ в приёмке груза подписан и отправлен."));
        QCOMPARE(op->lastRequest.reason, std::string("груз повреждён"));
        QCOMPARE(controller->status(), QString());
    }

    void waybillPrintedForm() {
        script = [](ScriptedOperator& o) {
            // The number has characters that don't belong in a file name: "ТН/7:1" becomes
            // "ТН_7_1", one underscore for each of them. The other waybill has no number at all.
            o.waybills = {waybill("w9", "", "CARGO_ON_WAY", 100), waybill("w1", "ТН/7:1", "DONE", 50)};
            o.pdf = edo::toBytes("%PDF-1.4 ЭТрН");
        };
        startScripted();
        const QVariantList rows = controller->transportDocs();
        Notices notices(*controller);
        const QString folder = root.filePath("home/Documents/Улмар ЭДО/Накладные");
        controller->openTransportPdf(rows[1].toMap());
        QCOMPARE(desktop.urls, QStringList{folder + "/ЭТрН ТН_7_1.pdf"});
        QCOMPARE(readFile(folder + "/ЭТрН ТН_7_1.pdf"), QByteArray("%PDF-1.4 ЭТрН"));
        // Without a number the id names the file.
        controller->openTransportPdf(rows[0].toMap());
        QCOMPARE(desktop.urls.last(), folder + "/ЭТрН w9.pdf");
        QVERIFY(notices.texts.isEmpty());

        // The failure is injected into the operator already in use. Of its three parts only the
        // message reaches the user; the technical "HTTP 503" must not appear in the notice.
        op->failure = {12, "Нет связи с оператором.", "HTTP 503"};
        controller->openTransportPdf(rows[0].toMap());
        QCOMPARE(notices.texts,
                 QStringList{QStringLiteral("Накладная не получена: Нет связи с оператором.")});
    }

    // The real Platforma connection against its stand-in: the list with the
    // shipper's name, the consignee's title signed and sent, the printed form.
    void waybillsThroughThePlatformaStandin() {
        // Filling this member also makes the operator maker decline the account, so it has to
        // happen before the controller is built.
        platforma = std::make_unique<edo::testing::PlatformaStandin>(data->dir.path().toStdString());
        QVERIFY(platforma->running());
        platforma->memberships = {{"PF-7712345678-0001", "ООО «Тестовая организация»", "1001", ""}};
        // The "501" here is what the waybill's shipperId refers to, which ties the sender's name
        // to the waybill.
        platforma->addSubscriber(
            {"PF-7701234566-0002", "501", "7701234566", "", "", "\"ООО Отправитель\"", false});
        platforma->waybills.push_back(
            {"w1", R"({"id":"w1","number":"ТН-1","status":"CARGO_ON_WAY","shipperId":"501","carrierId":"",)"
                   R"("createdAt":"2025-12-14T08:00:00Z","destAddress":{"text":"Москва, Лесная 5"}})"});
        QJsonObject config = folderConfig(*data, thumbprint, QString());
        config.insert("operators", QJsonArray{QJsonObject{{"id", "pf"},
                                                          {"kind", "platforma-edo"},
                                                          {"title", "Платформа"},
                                                          {"endpointCustom", true},
                                                          {"host", "127.0.0.1"},
                                                          {"port", platforma->port()},
                                                          {"tls", true},
                                                          {"basePath", "/edm-"},
                                                          {"cert", thumbprint},
                                                          {"poll", 300}}});
        data->writeConfig(config);
        controller = data->make();
        // Prompts must have an answer ready before connectOperators(), because logging in uses the
        // certificate.
        answerPins(*controller, kExchangePin);
        controller->connectOperators();
        Notices notices(*controller);

        const QVariantList rows = controller->transportDocs();
        QCOMPARE(rows.size(), 1);
        const QVariantMap row = rows[0].toMap();
        QCOMPARE(row.value("number").toString(), QStringLiteral("ТН-1"));
        QCOMPARE(row.value("accountId").toString(), QStringLiteral("pf"));
        QCOMPARE(row.value("awaitingUs").toBool(), true);
        QCOMPARE(row.value("address").toString(), QStringLiteral("Москва, Лесная 5"));

        QVERIFY(controller->answerTransport(row, true, QString()));
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Груз принят: титул грузополучателя подписан и отправлен."));
        QVERIFY(!platforma->waybills[0].titleData.empty());
        QVERIFY(!platforma->waybills[0].signature.empty());

        const QString folder = root.filePath("home/Documents/Улмар ЭДО/Накладные");
        controller->openTransportPdf(row);
        QCOMPARE(desktop.urls, QStringList{folder + "/ЭТрН ТН-1.pdf"});
        QCOMPARE(readFile(folder + "/ЭТрН ТН-1.pdf"), QByteArray("%PDF-1.7 waybill"));

        // The operator's printed form of a received document.
        const QByteArray title = plainTitle(QStringLiteral("ОП-1"));
        // Added after the connection was made, so the document can get into the list only through
        // the poll that follows.
        platforma->addIncoming("d1", title.toStdString(), "ОП-1");
        controller->poll();
        // poll() returns before the work is finished. The wait keeps the event loop turning until
        // the run ends, for at most 30 seconds, and the list is read after that.
        QVERIFY(QTest::qWaitFor([&] { return !controller->pollRunning(); }, 30000));
        const QVariantMap document = rowOf(controller->documents(), "number", QStringLiteral("ОП-1"));
        QVERIFY(!document.isEmpty());
        const qlonglong id = document.value("id").toLongLong();
        controller->open(id);
        controller->openOperatorPrintForm(id);
        const QString path =
            root.filePath("runtime") + QStringLiteral("/ulmar-edo/ulmar-edo-%1-operator.pdf").arg(id);
        QCOMPARE(desktop.urls.last(), path);
        QCOMPARE(readFile(path), QByteArray("%PDF-1.4 stand-in print form"));
    }

    // --- The operator's printed form ------------------------------------------

    void operatorPrintFormInTheUsersOwnFolder() {
        // The document in the list and its content are tied by the id "d1"; documentPdf is the
        // form returned for a print request.
        script = [](ScriptedOperator& o) {
            o.incoming = {document("d1", "ОП-1")};
            o.contents["d1"] = bytes(plainTitle("ОП-1"));
            o.documentPdf = edo::toBytes("%PDF-1.4 форма");
        };
        startScripted();
        Notices notices(*controller);
        // Id 0 stands for the document that is open now. Nothing is open yet, hence the notice;
        // after open(id) the same call prints that document.
        controller->openOperatorPrintForm(0);
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Документ не выбран.")});

        const qlonglong id = controller->documents().value(0).toMap().value("id").toLongLong();
        controller->open(id);
        controller->openOperatorPrintForm(0);
        const QString folder = root.filePath("runtime") + QStringLiteral("/ulmar-edo");
        const QString path = folder + QStringLiteral("/ulmar-edo-%1-operator.pdf").arg(id);
        QCOMPARE(desktop.urls, QStringList{path});
        QCOMPARE(readFile(path), QByteArray("%PDF-1.4 форма"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The folder must be closed to other users, since the forms in it hold the contents of
        // business documents. The mask keeps the permission bits and drops the file type.
        QCOMPARE(info.st_mode & 0777, 0700u);
        QVERIFY(
            !QFile::exists(root.filePath("runtime") + QStringLiteral("/ulmar-edo-%1-operator.pdf").arg(id)));
        // Still the one notice from the call without a document: a successful print says nothing.
        QCOMPARE(notices.texts.size(), 1);

        // An answer without bytes.
        op->documentPdf.clear();
        controller->openOperatorPrintForm(id);
        QCOMPARE(notices.texts.last(), QStringLiteral("Печатная форма оператора не получена: "));

        // A disk that fills up in the middle of the file: the earlier form stays whole.
        op->documentPdf = edo::toBytes("%PDF-1.4 " + std::string(4096, 'x'));
        QVERIFY(onAFullDisk(1024, [&] {
            controller->openOperatorPrintForm(id);
            // The result is returned as a bool because the Qt Test macros leave the enclosing
            // function with a plain return, which doesn't fit inside this lambda.
            return notices.texts.last() == QStringLiteral("Не удалось записать ") + path;
        }));
        // The old bytes are still there, so a failed write must not touch the target before the
        // new content is complete.
        QCOMPARE(readFile(path), QByteArray("%PDF-1.4 форма"));

        // A target that cannot be written.
        op->documentPdf = edo::toBytes("%PDF-1.4 снова");
        QFile::remove(path);
        // A folder in place of the file stops the write for any user, root included, which removed
        // permissions wouldn't do.
        QVERIFY(QDir().mkpath(path));
        controller->openOperatorPrintForm(id);
        QCOMPARE(notices.texts.last(), QStringLiteral("Не удалось записать ") + path);
        QCOMPARE(controller->status(), QString());
    }

    // Without a runtime folder the forms go to a fresh folder of this run;
    // the name another local user could take first under /tmp is never
    // needed, whatever stands there.
    void printingDoesNotDependOnANameInTmp() {
        script = [](ScriptedOperator& o) {
            o.incoming = {document("d1", "ОП-1")};
            o.contents["d1"] = bytes(plainTitle("ОП-1"));
            o.documentPdf = edo::toBytes("%PDF-1.4 форма");
        };
        startScripted();
        Notices notices(*controller);
        const qlonglong id = controller->documents().value(0).toMap().value("id").toLongLong();
        controller->open(id);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // A failed check leaves the function early, so the restoring is tied to the scope. Later
        // tests and data rows rely on the runtime folder set in initTestCase().
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtime); });
        const QString tmp = root.filePath("tmp");
        // The predictable name, made of the prefix and the user's number, that each case below
        // occupies in advance.
        const QString taken = tmp + QStringLiteral("/ulmar-edo-%1").arg(::getuid());
        QDir().mkpath(tmp);
        struct Case {
            const char* name;
            // Empty means that the variable is removed altogether, not set to an empty value.
            QByteArray runtime; // XDG_RUNTIME_DIR for the case
            std::function<bool()> take;
        };
        const QByteArray open = QFile::encodeName(root.filePath("open-runtime"));
        QDir().mkpath(QFile::decodeName(open));
        ::chmod(open.constData(), 0777);
        // Each take() puts something different at the occupied name and reports whether it managed
        // to, so a case can't pass without its obstacle. The last two also supply runtime folders
        // that must be passed over: a relative path and one open to everybody.
        const QList<Case> cases{
            {"a file of that name", {}, [&] { return QFile(taken).open(QIODevice::WriteOnly); }},
            {"a link to elsewhere", {}, [&] { return QFile::link(root.filePath("home"), taken); }},
            // Root can give the folder away; anyone else takes it with a file.
            {"a folder of another owner", "relative/runtime",
             [&] {
                 const QByteArray path = QFile::encodeName(taken);
                 return ::mkdir(path.constData(), 0777) == 0 &&
                        (::getuid() != 0 || ::chown(path.constData(), 65534, 65534) == 0);
             }},
            {"a runtime folder others may enter", open,
             [&] { return QFile(taken).open(QIODevice::WriteOnly); }},
        };
        QStringList folders;
        for (const Case& c : cases) {
            // Files and links go first, then real folders. The order matters after the link case:
            // removing recursively through the link would empty the home folder it points to,
            // while QFile::remove deletes just the link.
            QFile::remove(taken);
            QDir(taken).removeRecursively();
            QVERIFY2(c.take(), c.name);
            if (c.runtime.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", c.runtime);
            controller->openOperatorPrintForm(id);
            QVERIFY2(!desktop.urls.isEmpty(), c.name);
            const QString path = desktop.urls.last();
            const QString folder = QFileInfo(path).path();
            // The shared prefix shows that the folder lies in the temporary directory, and the
            // inequality that it isn't the occupied name.
            QVERIFY2(folder.startsWith(tmp + QStringLiteral("/ulmar-edo-")) && folder != taken,
                     qPrintable(path));
            QCOMPARE(readFile(path), QByteArray("%PDF-1.4 форма"));
            struct stat info {};
            // lstat doesn't follow links, so a link that leads to a suitable folder would fail the
            // S_ISDIR check below.
            QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_mode & 0777, 0700u);
            folders << folder;
            // The HTML form goes beside it.
            const QString html = controller->openPrintForm();
            // Both kinds of printed form must share the private folder, so the HTML form can't end
            // up at the occupied name either.
            QCOMPARE(QFileInfo(html).path(), folder);
        }
        // One fresh folder for the whole run.
        folders.removeDuplicates();
        // The four cases each added a folder. One left after removing duplicates means that the
        // first choice was kept, although the environment changed between cases.
        QCOMPARE(folders.size(), 1);
        QVERIFY(!notices.texts.contains(QStringLiteral("Не удалось записать ") + taken +
                                        QStringLiteral("/ulmar-edo-%1-operator.pdf").arg(id)));
    }

    // --- Payment invoices -------------------------------------------------

    void invoiceNames_data() {
        // The expected names follow one pattern: "Счет_", the number or "бн", "_от_" with the date
        // if there is a valid one, then the buyer without its legal form and quotes. Parts that
        // come out empty leave no stray underscore.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("buyer");
        QTest::addColumn<QString>("name");
        QTest::newRow("example") << "142"
                                 << "03.02.2026"
                                 << "ООО «Пример Один»"
                                 << "Счет_142_от_03.02.2026_Пример_Один.html";
        // Nothing is left of the number once the forbidden marks are removed, so it is treated
        // like a missing one and gives "бн".
        QTest::newRow("marks only") << "/:*?\"<>|\\"
                                    << ""
                                    << "АО Альфа"
                                    << "Счет_бн_Альфа.html";
        QTest::newRow("no number") << ""
                                   << ""
                                   << ""
                                   << "Счет_бн.html";
        // A run of spaces becomes a single underscore, and the legal form "ИП" is dropped as "ООО"
        // and "АО" are.
        QTest::newRow("sole proprietor") << "7"
                                         << ""
                                         << "ИП  Иванов   Иван"
                                         << "Счет_7_Иванов_Иван.html";
        // The buyer's part stops at 40 characters, underscores included: 5 + 1 + 7 + 1 + 12 + 1 +
        // 10 + 1 + 2 = 40, which ends just after "из". The legal form is removed before counting.
        QTest::newRow("forty characters")
            << "1"
            << ""
            << "ПАО Очень длинное наименование покупателя из сорока с лишним знаков"
            << "Счет_1_Очень_длинное_наименование_покупателя_из.html";
        QTest::newRow("date with slashes left out") << "142"
                                                    << "03/02/2026"
                                                    << "ООО «Пример Один»"
                                                    << "Счет_142_Пример_Один.html";
        // The date needs two digits for the day and month and four for the year; anything else is
        // left out rather than corrected.
        QTest::newRow("date not a date") << "142"
                                         << "3.2.26"
                                         << "ЗАО Бета"
                                         << "Счет_142_Бета.html";
        // Control characters disappear without a replacement, the tab among them, so the words on
        // its two sides run together.
        QTest::newRow("control characters") << "5"
                                            << "01.01.2026" << QString::fromUtf8("ООО «При\x01мер\tОдин»")
                                            << "Счет_5_от_01.01.2026_ПримерОдин.html";
        // Marks in an invoice number are deleted, "А/15" to "А15", unlike waybill file names,
        // where they turn into underscores.
        QTest::newRow("number marks removed") << "А/15"
                                              << ""
                                              << "Покупатель"
                                              << "Счет_А15_Покупатель.html";
    }

    void invoiceNames() {
        QFETCH(QString, number);
        QFETCH(QString, date);
        QFETCH(QString, buyer);
        QFETCH(QString, name);
        QCOMPARE(invoiceFileName(number, date, buyer), name);
    }

    void invoiceSavedOpenedAndRemembered() {
        data->writeConfig(folderConfig(*data, thumbprint, QString()));
        // The three documents cover the sources of requisites: bank details in the document, none
        // in it, and a seller without an INN. They have to lie in the inbox before fetchRange()
        // reads it.
        writeFile(data->inbox() + "/bank.xml", titleWithBank("Б-1"));
        writeFile(data->inbox() + "/plain.xml", standardTitle("П-1"));
        writeFile(data->inbox() + "/noinn.xml", titleWithoutSellerInn("Н-1"));
        controller = data->make();
        controller->fetchRange(QString(), QString());
        Notices notices(*controller);
        // With no document open there are no defaults, and openInvoice() gives an empty path along
        // with a notice.
        QCOMPARE(controller->invoiceDefaults(), QVariantMap());
        QCOMPARE(controller->openInvoice({}), QString());
        QCOMPARE(notices.texts.last(), QStringLiteral("Документ не открыт — счёт выставлять не по чему."));

        // A seller without bank requisites in the document: nothing yet.
        openNumber("П-1");
        QVariantMap d = controller->invoiceDefaults();
        QCOMPARE(d.value("bankFromUpd").toBool(), false);
        QCOMPARE(d.value("bankName").toString(), QString());
        QCOMPARE(d.value("number").toString(), QStringLiteral("П-1"));
        QCOMPARE(d.value("date").toString(), QStringLiteral("13.12.2025"));
        QCOMPARE(d.value("total").toString(), QStringLiteral("13330.00"));
        QCOMPARE(d.value("seller").toString(), QStringLiteral("ООО «Ромашка»"));
        const QString folder = root.filePath("home/Documents/Улмар ЭДО/Счета");
        // Returns the path of the saved file. The number is trimmed for the name, and the buyer's
        // part comes from the open document, as the fields passed here don't include it.
        const QString path = controller->openInvoice({{"number", " 142 "},
                                                      {"date", "03.02.2026"},
                                                      {"bankName", "ПАО Банк"},
                                                      {"bik", "044525001"},
                                                      {"signerName", "Петров П. П."}});
        QCOMPARE(path, folder + "/Счет_142_от_03.02.2026_Тестовая_организация.html");
        QCOMPARE(desktop.urls, QStringList{path});
        QCOMPARE(notices.texts.last(), QStringLiteral("Счёт открыт в браузере и сохранён в ") + folder);
        QVERIFY(readFile(path).contains("ПАО Банк"));
        // Remembered for this seller; blank values erase nothing.
        controller->openInvoice({{"bankName", "  "}, {"account", "40702810000000000009"}});
        // The two calls are merged field by field: the blank bank name leaves "ПАО Банк" in place,
        // while the account, new in the second call, is added.
        d = controller->invoiceDefaults();
        QCOMPARE(d.value("bankName").toString(), QStringLiteral("ПАО Банк"));
        QCOMPARE(d.value("bik").toString(), QStringLiteral("044525001"));
        QCOMPARE(d.value("account").toString(), QStringLiteral("40702810000000000009"));
        QCOMPARE(d.value("signerName").toString(), QStringLiteral("Петров П. П."));
        // The same store that the controller writes to, with the seller's INN as the group. Within
        // one process QSettings objects for the same store share their data, so later writes by
        // the controller are visible through this object.
        QSettings settings(QStringLiteral("Ulmar"), QStringLiteral("EdoInvoices"));
        QCOMPARE(settings.value("7701234567/bankName").toString(), QStringLiteral("ПАО Банк"));

        // The document's own bank wins over the remembered one.
        openNumber("Б-1");
        d = controller->invoiceDefaults();
        // The document's bank replaces only the bank fields; the signer, which the document
        // doesn't supply, still comes from what was remembered for the same INN.
        QCOMPARE(d.value("bankFromUpd").toBool(), true);
        QCOMPARE(d.value("bankName").toString(), QStringLiteral("АО «Банк»"));
        QCOMPARE(d.value("account").toString(), QStringLiteral("40702810900000000001"));
        QCOMPARE(d.value("signerName").toString(), QStringLiteral("Петров П. П."));

        // A seller without INN keeps its requisites under "_".
        openNumber("Н-1");
        // Still empty although another seller's bank was saved above: the requisites are kept
        // apart by seller.
        QCOMPARE(controller->invoiceDefaults().value("bankName").toString(), QString());
        controller->openInvoice({{"bankName", "Банк без ИНН"}});
        QCOMPARE(settings.value("_/bankName").toString(), QStringLiteral("Банк без ИНН"));
        QCOMPARE(controller->invoiceDefaults().value("bankName").toString(), QStringLiteral("Банк без ИНН"));

        // A date typed with slashes is left out of the name, and the invoice is written.
        openNumber("П-1");
        desktop.urls.clear();
        const QString slashed = controller->openInvoice({{"number", "142"}, {"date", "03/02/2026"}});
        QCOMPARE(slashed, folder + "/Счет_142_Тестовая_организация.html");
        QVERIFY(QFile::exists(slashed));
        QVERIFY(!readFile(slashed).isEmpty());

        // A folder that cannot be made: nothing saved, the requisites kept.
        QDir(folder).removeRecursively();
        // A plain file takes the folder's name, so creating the folder fails whatever rights the
        // user has.
        writeFile(folder, "not a folder");
        QCOMPARE(controller->openInvoice({{"number", "9"}, {"bik", "999999999"}}), QString());
        // No date was passed, so the name uses the document's own, 13.12.2025.
        QCOMPARE(notices.texts.last(), QStringLiteral("Не удалось записать счёт: ") + folder +
                                           "/Счет_9_от_13.12.2025_Тестовая_организация.html");
        // The requisites are stored independently of the file, so the user doesn't have to type
        // them again after a failed write.
        QCOMPARE(controller->invoiceDefaults().value("bik").toString(), QStringLiteral("999999999"));
    }

private:
    // Just the list entry. The content is looked up separately by the same id in the scripted
    // operator's contents.
    static edo::IncomingDocumentInfo document(const std::string& id, const std::string& number) {
        edo::IncomingDocumentInfo info;
        info.id = id;
        info.number = number;
        return info;
    }
    static edo::Bytes bytes(const QByteArray& data) { return edo::Bytes(data.begin(), data.end()); }

    // A Platforma account whose operator is the scripted one, PINs given.
    void startScripted() {
        // The script must be set before this call, because the operator is made from this
        // configuration. The final fetchRange() brings in the documents and files the tests read
        // at once; waybills are requested later by transportDocs().
        QJsonObject config = folderConfig(*data, thumbprint, QString());
        config.insert("operators", QJsonArray{QJsonObject{{"id", "pf"},
                                                          {"kind", "platforma-edo"},
                                                          {"title", "Платформа"},
                                                          {"host", "127.0.0.1"},
                                                          {"poll", 300}}});
        data->writeConfig(config);
        controller = data->make();
        answerPins(*controller, kExchangePin);
        controller->fetchRange(QString(), QString());
    }

    // Gives the tests a way to open a document by its visible number. A failed check leaves just
    // this helper: the test is marked as failed but continues with the next statement.
    void openNumber(const QString& number) {
        const QVariantMap row = rowOf(controller->documents(), "number", number);
        QVERIFY2(!row.isEmpty(), qPrintable(number));
        controller->open(row.value("id").toLongLong());
        QVERIFY(controller->opened());
    }

    // An EDO Lite account over TLS on the loopback stand-in, logged in.
    void connectEdoLite() {
        const QJsonObject lite = serveEdoLite(*data, "exchange", thumbprint, ca, server);
        QVERIFY(server->running());
        QJsonObject config = folderConfig(*data, thumbprint, QString());
        config.insert("operators", QJsonArray{lite});
        data->writeConfig(config);
        controller = data->make();
        answerPins(*controller, kExchangePin);
        controller->connectOperators();
        // Confirms the login itself, so a failure in the test that follows can be traced to what
        // comes after the connection.
        QCOMPARE(controller->status(), QStringLiteral("Связь с операторами есть."));
    }

    // Declared first and therefore destroyed last: the other members may still refer to files
    // below this folder.
    QTemporaryDir root;
    QString thumbprint;
    Desktop desktop;
    // Applied to each scripted operator as it is made; changing it later doesn't alter an existing
    // one, for which op is used.
    std::function<void(ScriptedOperator&)> script;
    std::shared_ptr<ScriptedOperator> op;
    std::unique_ptr<DataFolder> data;
    std::unique_ptr<EdoController> controller;
    edo::testing::TestCa ca;
    std::unique_ptr<EdoLiteStandin> server;
    // Also serves as a switch: while it is set, the operator maker installed in initTestCase()
    // declines all accounts.
    std::unique_ptr<edo::testing::PlatformaStandin> platforma;
};

// Supplies main(), which runs the private slots. The classes with Q_OBJECT are defined in this
// source file and not in a header, so the generated moc code has to be included after them.
QTEST_MAIN(ExchangeTest)
#include "edo_controller_exchange_test.moc"
