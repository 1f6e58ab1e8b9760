// The exchange and setup screens of the real program on virtual screens, with
// its screenshot scenario (EDO_GRAB_FILE, EDO_GRAB_JS) over data folders made
// by the interface tests' fixture: the EDO settings page, the appearance page
// in three themes, the outgoing journal, the contacts book, the registration
// and existing-box dialogs and the wizard's three steps. The pictures stay in
// the build folder's "screens" for a person to look at.
#include "tests/app/screen_shots.h"

#include <QFile>
#include <QtTest>

namespace {

// Finds an object of the window by its objectName, inside the scenario.
const char* kFind = "var find = function (o, n) { if (!o) return null; if (o.objectName === n) return o;"
                    " var kids = o.children || []; for (var i = 0; i < kids.length; ++i) { var r = "
                    "find(kids[i], n); if (r) return r; }"
                    " if (o.contentItem && o.contentItem !== o) { var c = find(o.contentItem, n); if (c) "
                    "return c; } return null; };";

} // namespace

class ExchangeScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shots.prepare(); }

    void pictures() {
        using Shot = ScreenShots::Shot;
        const QVariantList two{
            QVariantMap{{"id", "p1"},
                        {"kind", "platforma-edo"},
                        {"title", "Платформа — магазин"},
                        {"name", "ООО «Тестовая организация»"},
                        {"inn", "7712345678"},
                        {"boxId", "2PL-7712345678"},
                        {"edoId", "2PL-7712345678"}},
            QVariantMap{{"id", "p2"}, {"kind", "astral-edo"}, {"title", "Астрал — склад"}}};
        const QVariantMap twoBoxes{{"accounts", two}};
        const QString settings =
            QString::fromLatin1(kFind) +
            "page = 5; settings.section = 0; find(settings, 'connection_0').advanced = true;";
        const QString reg =
            QString::fromLatin1(kFind) +
            "page = 5; var d = settings.edoSettings.regDialog; d.open2('p2', 'astral-edo');"
            "d.fillAuto({certThumbprint: edo.certificates[0].thumbprint, inn: '7712345678', kpp: '771201001',"
            " ogrn: '1157746123456', name: 'ООО «Ромашка»', taxBranch: '7715', zip: '101000', region: '77',"
            " city: 'Москва', street: 'Ленина', house: '1', email: 'ivanov@example.ru', signerLast: 'Иванов',"
            " signerFirst: 'Иван', signerMiddle: 'Иванович', signerPosition: 'Генеральный директор'}, true);"
            "d.lookupState = 'ok'; d.lookupText = 'Заполнено по ЕГРЮЛ/ЕГРИП: ООО «Ромашка». Адрес: г. "
            "Москва, ул. "
            "Ленина, д. 1. Проверьте и поправьте, если нужно.';";
        const QString box =
            "page = 5; var b = settings.edoSettings.boxDialog; b.open2('p2', edo.certificates[0].thumbprint,"
            " 'astral-edo'); b.boxes = [{id: '2AE-1a2b3c', name: 'ООО «Ромашка»', inn: '7712345678', kpp: "
            "'771201001'}, {id: '2AE-4d5e6f', name: '', inn: '7712345678', kpp: '771202002'}]; b.tried = "
            "true;"
            " b.chosen = '2AE-1a2b3c';";
        const QString wizard = "page = 5; var w = settings.edoSettings.setWizard; w.start();";
        const QString journal = "page = 1;";
        // The page is made first, without being shown, so that the book is
        // filled here and not loaded from the operator.
        const QString contacts =
            "makePage(3); contacts.list = ["
            "{gid: '2BE-7701000002', name: 'ООО «Бета»', inn: '7701000002', operator: 'Астрал.ЭДО', link: "
            "'AWAIT_APPROVAL', linkTitle: 'приглашает нас', invitedUs: true, at: '12.12.2025'},"
            "{gid: '2PL-7701000001', name: 'ООО «Альфа»', inn: '7701000001', operator: 'Платформа ЭДО', "
            "link: "
            "'ESTABLISHED', linkTitle: 'обмен настроен', invitedUs: false, at: ''},"
            "{gid: '2BE-7701000003', name: 'ИП Сидоров', inn: '770100000312', operator: 'Контур', link: "
            "'AWAIT_APPROVAL', linkTitle: 'ждём ответа', invitedUs: false, at: '01.12.2025'},"
            "{gid: '2BE-7701000004', name: '', inn: '', operator: 'Такском', link: 'BROKEN', linkTitle: "
            "'обмен "
            "разорван', invitedUs: false, at: ''}]; contacts.loaded = true; page = 3;";
        const QStringList journalRows{
            "INSERT INTO "
            "edo_unformalized_out(operator_id,operator_doc_id,recipient_edo_id,recipient_name,file_name,"
            "mime_type,topic,number,doc_date,signed,cert_thumbprint,status,error,sent_at) VALUES "
            "('p1','','2BM-7701234567','ООО «Бета»','akt.pdf','application/pdf','Акт сверки за "
            "ноябрь','',0,1,'',"
            "'failed','Оператор не принял файл: получатель не найден (HTTP 404)',1765700000),"
            "('p1','5501','2BE-7709999999','ООО «Гамма»','dogovor.pdf','application/pdf','Договор поставки № "
            "142',"
            "'142',1765584000,1,'','sent','',1765700100)",
            "INSERT INTO audit_log(entity,entity_id,action,user,payload,at) VALUES "
            "('invite',0,'sent','кассир','2BE-7705555555',1765700300)"};

        QList<Shot> list{
            {"settings-edo", twoBoxes, settings, {}},
            {"appearance-dark", {}, "ui.applyPreset('dark'); page = 5; settings.section = 2;", {}},
            {"appearance-light", {}, "ui.applyPreset('light'); page = 5; settings.section = 2;", {}},
            {"appearance-contrast", {}, "ui.applyPreset('contrast'); page = 5; settings.section = 2;", {}},
            {"outgoing-journal", twoBoxes, journal, journalRows},
            {"outgoing-send-form",
             twoBoxes,
             "page = 1; edo.operatorFilter = 'p1'; outgoing.startSend('2PL-7701000001');",
             {}},
            {"contacts", twoBoxes, contacts, {}},
            {"registration-dialog", twoBoxes, reg, {}},
            {"existing-box-dialog", twoBoxes, box, {}},
            {"wizard-step1", {}, wizard, {}},
            {"wizard-step2",
             {},
             wizard + "w.step = 1; w.orgText = 'ООО «Ромашка» · ИНН 7712345678 · КПП 771201001'; w.kind = "
                      "'edo-lite';",
             {}},
            {"wizard-step3",
             {},
             wizard + "w.step = 2; w.checkText = 'Связь с операторами есть.'; w.checkOk = true;",
             {}},
        };
        // Each script runs once the start's poll has ended and its notices
        // are closed, and the picture waits until the window has drawn what
        // it changed: at fixed times a loaded machine caught the page still
        // busy with the poll (its status rows shown, its fields locked).
        for (Shot& shot : list) {
            shot.ready = QString::fromLatin1(ScreenShots::kListRead);
            shot.when = QString::fromLatin1(ScreenShots::kNoticesClosed) + QStringLiteral("true");
        }
        const QStringList folders = shots.takeAll(fixture, list);
        if (QTest::currentTestFailed())
            return;
        shots.checkPictures(list);
        if (QTest::currentTestFailed())
            return;
        // The scenario ran without errors.
        for (const QString& folder : folders) {
            QFile log(folder + "/startup-error.log");
            if (log.open(QIODevice::ReadOnly))
                QVERIFY2(!log.readAll().contains("сценарий снимка"), qPrintable(folder));
        }
    }

private:
    ScreenShots shots{4000, 300};
    UiFixture fixture;
};

QTEST_MAIN(ExchangeScreensTest)
#include "exchange_screens_test.moc"
