#pragma once
// Shared set-up of the EDO controller tests: a data folder with
// "edo-config.json" and a real service over "edo-tolvex.db" in it, seller
// titles built in code, a GOST certificate with a passphrase key in a
// certificate store folder (made at test time), a settable clock and a
// recorder of the controller's notices.
#include "app/edo_controller.h"
#include "app/query_thread.h"
#include "edo/core/dates.h"
#include "edo/service/edo_service.h"
#include "tests/fakes/disk_faults.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace edoctl_test {

using brevanta::app::EdoController;

// 2025-12-15 10:00:00 UTC, a Monday.
inline constexpr int64_t kMonday = 1765792800;

// The clock behind edo::now; read by the poll worker too.
inline std::atomic<int64_t>& testClock() {
    static std::atomic<int64_t> value{kMonday};
    return value;
}
inline void fixClock(int64_t at = kMonday) {
    testClock() = at;
    edo::setClock([] { return testClock().load(); });
}

// --- Seller titles built in code -------------------------------------------

inline QString goodsLine(int no, const QString& name, const QString& okei, const QString& qty,
                         const QString& price, const QString& net, const QString& rate, const QString& total,
                         const QString& extra, const QString& marking = {}) {
    QString line = QStringLiteral("<СведТов НомСтр=\"%1\" НаимТов=\"%2\"").arg(no).arg(name.toHtmlEscaped());
    if (!okei.isEmpty())
        line += QStringLiteral(" ОКЕИ_Тов=\"%1\"").arg(okei);
    if (!qty.isEmpty())
        line += QStringLiteral(" КолТов=\"%1\"").arg(qty);
    line += QStringLiteral(" ЦенаТов=\"%1\" СтТовБезНДС=\"%2\" НалСт=\"%3\" СтТовУчНал=\"%4\">")
                .arg(price, net, rate, total);
    line += QStringLiteral("<ДопСведТов ПрТовРаб=\"1\"%1>%2</ДопСведТов></СведТов>").arg(extra, marking);
    return line;
}

inline QByteArray titleOf(const QString& number, const QString& date, const QStringList& lines,
                          const QString& total, bool withBasis = true,
                          const QString& seller = QStringLiteral("ООО \"Ромашка\"")) {
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Файл ИдФайл=\"test\" ВерсФорм=\"5.03\"><Документ "
        "КНД=\"1115131\" Функция=\"СЧФДОП\"><СвСчФакт");
    if (!number.isEmpty())
        xml += QStringLiteral(" НомерДок=\"%1\"").arg(number.toHtmlEscaped());
    if (!date.isEmpty())
        xml += QStringLiteral(" ДатаДок=\"%1\"").arg(date);
    xml += QStringLiteral(
        "><СвПрод><ИдСв><СвЮЛУч НаимОрг=\"%1\" ИННЮЛ=\"7701234567\" КПП=\"770101001\"/>"
        "</ИдСв><Адрес><АдрИнф КодСтр=\"643\" АдрТекст=\"г. Москва, ул. Мясницкая, д. 10\"/></Адрес></СвПрод>"
        "<СвПокуп><ИдСв><СвЮЛУч НаимОрг=\"ООО «Тестовая организация»\" ИННЮЛ=\"7712345678\" "
        "КПП=\"771201001\"/></ИдСв></СвПокуп><ДенИзм КодОКВ=\"643\"/></СвСчФакт><ТаблСчФакт>")
               .arg(seller.toHtmlEscaped());
    xml += lines.join(QString());
    xml += QStringLiteral("<ВсегоОпл СтТовУчНалВсего=\"%1\"/></ТаблСчФакт>").arg(total);
    if (withBasis)
        xml += QStringLiteral("<СвПродПер><СвПер СодОпер=\"Товары переданы\"><ОснПер РеквНаимДок=\"Договор "
                              "поставки\" РеквНомерДок=\"17/2025\" РеквДатаДок=\"10.01.2025\"/></СвПер>"
                              "</СвПродПер>");
    xml += QStringLiteral("</Документ></Файл>");
    return xml.toUtf8();
}

// Five lines: 1 marked with three codes, 2 carried in two packages, 3 plain
// (10 pairs), 4 a service (no unit, no quantity), 5 volume-sort goods.
inline QByteArray standardTitle(const QString& number = QStringLiteral("УТ-125"),
                                const QString& date = QStringLiteral("13.12.2025")) {
    const QStringList lines{
        goodsLine(
            1, QStringLiteral("Кроссовки беговые"), "796", "3", "2500.00", "7500.00", "20%", "9000.00",
            QStringLiteral(" АртикулТов=\"RUN-42\" ГТИН=\"04601234567893\""),
            QStringLiteral("<НомСредИдентТов><КИЗ>0104601234567893215Abc1</КИЗ><КИЗ>0104601234567893215Abc2"
                           "</КИЗ><КИЗ>0104601234567893215Abc3</КИЗ></НомСредИдентТов>")),
        goodsLine(2, QStringLiteral("Куртка зимняя"), "796", "2", "1000.00", "2000.00", "20%", "2400.00",
                  QStringLiteral(" АртикулТов=\"JK-1\" ГТИН=\"04601234567800\""),
                  QStringLiteral("<НомСредИдентТов><НомУпак>010460123456780021PKG001</НомУпак><НомУпак>"
                                 "010460123456780021PKG002</НомУпак></НомСредИдентТов>")),
        goodsLine(3, QStringLiteral("Носки спортивные"), "715", "10", "100.00", "1000.00", "10%", "1100.00",
                  QStringLiteral(" АртикулТов=\"SOCK-1\"")),
        goodsLine(4, QStringLiteral("Доставка"), {}, {}, "500.00", "500.00", "без НДС", "500.00", {}),
        goodsLine(5, QStringLiteral("Сахар"), "166", "5", "60.00", "300.00", "10%", "330.00",
                  QStringLiteral(" ГТИН=\"04601234567817\""), QStringLiteral("<НомСредИдентТов/>")),
    };
    return titleOf(number, date, lines, QStringLiteral("13330.00"));
}

// A title of `count` plain lines of 10 units each. With `longNames` the
// goods are named in full, as many sellers name them: one name in three is
// short, the others run to two or three lines at a narrow page.
inline QByteArray largeTitle(int count, const QString& number = QStringLiteral("L-1"),
                             bool longNames = false) {
    const QString tails[] = {
        {},
        QStringLiteral(" — носки мужские хлопковые, чёрные, размер 27, в индивидуальной упаковке"),
        QStringLiteral(" — набор посуды из нержавеющей стали с крышками и ручками из термостойкого пластика, "
                       "шесть предметов, для всех видов плит, в подарочной коробке")};
    QStringList lines;
    lines.reserve(count);
    for (int no = 1; no <= count; ++no)
        lines << goodsLine(no, QStringLiteral("Товар %1").arg(no) + (longNames ? tails[no % 3] : QString()),
                           "796", "10", "10.00", "100.00", "20%", "120.00",
                           QStringLiteral(" АртикулТов=\"A-%1\"").arg(no));
    return titleOf(number, QStringLiteral("13.12.2025"), lines, QString::number(count * 120) + ".00");
}

// The GTIN of a line of largeMarkedTitle, with its check digit.
inline QString markedGtin(int no) {
    QString digits = QStringLiteral("0460%1").arg(no, 9, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < digits.size(); ++i)
        sum += digits[digits.size() - 1 - i].digitValue() * (i % 2 == 0 ? 3 : 1);
    return digits + QString::number((10 - sum % 10) % 10);
}

// The marking code listed for a line of largeMarkedTitle, as a scanner reads it.
inline QString markedCode(int no) {
    return QStringLiteral("01") + markedGtin(no) + QStringLiteral("21M%1").arg(no);
}

// A title of `count` marked lines, one piece each with its own GTIN and code.
inline QByteArray largeMarkedTitle(int count, const QString& number = QStringLiteral("M-1")) {
    QStringList lines;
    lines.reserve(count);
    for (int no = 1; no <= count; ++no)
        lines << goodsLine(no, QStringLiteral("Маркированный товар %1").arg(no), "796", "1", "100.00", "100.00",
                           "20%", "120.00", QStringLiteral(" ГТИН=\"%1\"").arg(markedGtin(no)),
                           QStringLiteral("<НомСредИдентТов><КИЗ>%1</КИЗ></НомСредИдентТов>").arg(markedCode(no)));
    return titleOf(number, QStringLiteral("13.12.2025"), lines, QString::number(count * 120) + ".00");
}

// A title with only a plain line, and with no number and no date.
inline QByteArray plainTitle(const QString& number, const QString& date = QStringLiteral("13.12.2025"),
                             const QString& lineName = QStringLiteral("Носки спортивные"),
                             const QString& seller = QStringLiteral("ООО \"Ромашка\"")) {
    return titleOf(number, date,
                   {goodsLine(1, lineName, "715", "10", "100.00", "1000.00", "10%", "1100.00",
                              QStringLiteral(" АртикулТов=\"SOCK-1\""))},
                   QStringLiteral("1100.00"), true, seller);
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The body runs on a disk that takes no more than `bytes` per file, in a
// copy of this process. The controller's reading threads finish what they
// were asked first: the copy has none of them, and a lock one of them held
// at the moment of copying (SQLite's memory lock, say) would stay held there
// for ever, the body waiting on it.
inline bool onAFullDisk(size_t bytes, const std::function<bool()>& body) {
    QueryThreadsAtRest::wait();
    return edo::testing::runWithFileSizeLimit(bytes, body);
}

// --- A GOST certificate whose key needs a PIN -------------------------------

// Runs a program found on PATH and waits up to a minute for it; its output
// is dropped, its error output shown when it fails. Started with
// posix_spawnp, not QProcess: QProcess clones the process sharing its
// memory, and under ThreadSanitizer the child's bookkeeping then lands in the
// test's own and silences every later race report.
inline bool run(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    QTemporaryFile errors;
    if (!errors.open())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors.handle(), STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool ended = false;
    if (spawned == 0) {
        QDeadlineTimer deadline(60000);
        while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && !deadline.hasExpired())
            QThread::msleep(10);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    errors.seek(0);
    qWarning() << program << arguments << (spawned == 0 ? errors.readAll() : QByteArray(strerror(spawned)));
    return false;
}

// Makes <folder>/<name>.pem with <name>.key, PKCS#8 encrypted with the PIN
// (unencrypted when it is empty), for the subject of a configuration of
// tests/fixtures/crypto; returns the certificate's thumbprint, empty on failure.
inline QString makeStoreCertificate(const QString& folder, const QString& pin, const QString& name = "signer",
                                    const QString& subject = "gost_subject.cnf") {
    QDir().mkpath(folder);
    const QString config = qEnvironmentVariable("EDO_FIXTURES") + QStringLiteral("/crypto/") + subject;
    const QString base = folder + QLatin1Char('/') + name;
    const QString plain = base + QStringLiteral(".plain.tmp");
    const QString der = base + QStringLiteral(".der.tmp");
    const QStringList protect = pin.isEmpty() ? QStringList{"-nocrypt"}
                                              : QStringList{"-v2", "aes-256-cbc", "-passout", "pass:" + pin};
    if (!run("openssl", {"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A",
                         "-out", plain}) ||
        !run("openssl", {"req", "-engine", "gost", "-new", "-x509", "-config", config, "-extensions", "ext",
                         "-key", plain, "-days", "3650", "-out", base + ".pem"}) ||
        !run("openssl", {"x509", "-in", base + ".pem", "-outform", "DER", "-out", der}) ||
        !run("openssl", QStringList{"pkcs8", "-engine", "gost", "-topk8", "-in", plain} + protect +
                            QStringList{"-out", base + ".key"}))
        return {};
    QFile::remove(plain);
    const QByteArray hash =
        QCryptographicHash::hash(readFile(der), QCryptographicHash::Sha1).toHex().toUpper();
    QFile::remove(der);
    return QString::fromLatin1(hash);
}

// --- The data folder and the controller ---------------------------------

class DataFolder {
public:
    DataFolder() {
        QDir().mkpath(inbox());
        QDir().mkpath(outbox());
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString config() const { return path(QStringLiteral("edo-config.json")); }
    QString database() const { return path(QStringLiteral("edo-tolvex.db")); }
    QString inbox() const { return path(QStringLiteral("inbox")); }
    QString outbox() const { return path(QStringLiteral("outbox")); }

    void writeConfig(const QJsonObject& object) const {
        writeFile(config(), QJsonDocument(object).toJson(QJsonDocument::Indented));
    }
    QJsonObject readConfig() const { return QJsonDocument::fromJson(readFile(config())).object(); }

    std::unique_ptr<EdoController> make() const {
        return std::make_unique<EdoController>(std::make_unique<edo::EdoService>(database().toStdString()),
                                               config());
    }

    // Rows of an SQL query over the database, columns joined by "|".
    QStringList query(const QString& sql) const {
        QStringList rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(database().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    QStringList columns;
                    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                        const auto* text = sqlite3_column_text(statement, i);
                        columns << QString::fromUtf8(text ? reinterpret_cast<const char*>(text) : "");
                    }
                    rows << columns.join(QLatin1Char('|'));
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }

    QTemporaryDir dir;
};

// The account of a folder exchange over the data folder's inbox and outbox.
inline QJsonObject folderAccount(const DataFolder& data, const QString& id = QStringLiteral("folder-1")) {
    return {{"id", id},        {"kind", "folder"},         {"title", "Папка обмена"},
            {"enabled", true}, {"incoming", data.inbox()}, {"outgoing", data.outbox()},
            {"poll", 300}};
}

// Our organisation, as the test certificates name it, and one signature.
inline QJsonObject folderConfig(const DataFolder& data, const QString& certificate = {},
                                const QString& provider = QStringLiteral("test")) {
    return {{"inn", "7712345678"},
            {"kpp", "771201001"},
            {"org", "ООО «Тестовая организация»"},
            {"provider", provider},
            {"operators", QJsonArray{folderAccount(data)}},
            {"signatures", QJsonArray{QJsonObject{{"id", "sign-1"}, {"cert", certificate}}}}};
}

// The test provider's certificate of the fixed clock.
inline QString testThumbprint(EdoController& controller) {
    for (const QVariant& row : controller.certificates()) {
        const QVariantMap map = row.toMap();
        if (map.value("provider").toString() == QStringLiteral("test"))
            return map.value("thumbprint").toString();
    }
    return {};
}

// The first row of a list whose key holds the value; empty when none.
inline QVariantMap rowOf(const QVariantList& list, const QString& key, const QVariant& value) {
    for (const QVariant& row : list) {
        if (row.toMap().value(key) == value)
            return row.toMap();
    }
    return {};
}

// Every PIN prompt of the controller answered with the PIN, once the prompt
// is up.
inline void answerPins(EdoController& controller, const QString& pin) {
    EdoController* c = &controller;
    QObject::connect(c, &EdoController::pinRequested, c,
                     [c, pin] { QTimer::singleShot(0, c, [c, pin] { c->providePin(pin); }); });
}

// Every notice of the controller, in order.
struct Notices {
    explicit Notices(EdoController& controller) {
        QObject::connect(&controller, &EdoController::message,
                         [this](const QString& text) { texts << text; });
    }
    QStringList texts;
};

} // namespace edoctl_test
