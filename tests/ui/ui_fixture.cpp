#include "ui_fixture.h"

#include "app/edo_controller.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/stock_controller.h"
#include "app/ui_settings.h"
#include "app/update_controller.h"
#include "edo/core/local_database.h"
#include "edo/net/http_client.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "scanner/scanner_bridge.h"
#include "services/chz/chz_load_service.h"
#include "tests/app/edo_controller_test_support.h"
#include "tests/fakes/fake_registrar.h"
#include "tests/fakes/scripted_operator.h"
#include "tests/platform/input/fake_input_tree.h"
#include "tests/scanner/support/pty_pair.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"
#include "tests/standins/requisites/requisites_standin.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <optional>
#include <sqlite3.h>

namespace {

QString text(const QVariantMap& map, const char* key, const QString& fallback = {}) {
    const QVariant v = map.value(QLatin1String(key));
    return v.isValid() ? v.toString() : fallback;
}

edo::Bytes bytesOf(const QString& s) {
    const QByteArray b = s.toUtf8();
    return edo::Bytes(b.begin(), b.end());
}

} // namespace

// What the scripted operator of one account answers.
struct UiFixture::Script {
    std::vector<edo::TransportWaybill> waybills;
    edo::Bytes pdf;
    edo::Bytes documentPdf;
    std::vector<edo::IncomingDocumentInfo> incoming;
    std::map<std::string, edo::Bytes> contents;
    std::vector<edo::IncomingFileInfo> files;
    std::map<std::string, edo::Bytes> fileContents;
    std::vector<edo::CounterpartyContact> contacts;
    std::vector<edo::CounterpartyBox> boxes;
    std::weak_ptr<edo::testing::ScriptedOperator> last;
};

// The loopback stand-ins and fake registrars of the current start.
struct UiFixture::Stands {
    QVariantList registrarBoxes;
    QVariantList tariffs;
    std::map<std::string, std::vector<std::shared_ptr<edo::testing::FakeRegistrar>>> registrars;
    std::unique_ptr<edo::testing::RequisitesStandin> requisites;
    edo::testing::TestCa ca;
    std::unique_ptr<edo::testing::EdoLiteStandin> edoLite;
};

// What stands outside the program for the whole run: the request trap and
// the serial scanner's pty pair.
struct UiFixture::Outside {
    std::unique_ptr<edo::testing::EdoLiteStandin> trap;
    std::unique_ptr<scanner_testing::PtyPair> serial;
};

// A machine of two input devices the scanner object reads: a USB scanner
// and the built-in keyboard, fed through FIFOs.
struct UiFixture::Machine {
    explicit Machine(const QString& root) : tree(root.toStdString()) {}
    brevanta::platform::testing::FakeInputTree tree;
    std::map<QString, int> writers; // by "scanner" and "keyboard"
};

UiFixture::UiFixture() {
    const QString home = root_.filePath(QStringLiteral("home"));
    QDir().mkpath(home + "/Documents");
    QDir().mkpath(root_.filePath(QStringLiteral("tmp")));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + "/.cache"));
    qputenv("TMPDIR", QFile::encodeName(root_.filePath(QStringLiteral("tmp"))));
    // A signing key of the certificate store that asks for a PIN.
    pin_ = QStringLiteral("4711");
    const QString store = root_.filePath(QStringLiteral("store"));
    thumbprint_ = edoctl_test::makeStoreCertificate(store, pin_);
    qputenv("EDO_CERT_STORE", QFile::encodeName(store));
}

UiFixture::~UiFixture() {
    stop();
    stands_.reset();
    outside_.reset();
    machine_.reset();
    edo::setOperatorMaker({});
    edo::setRegistrarMaker({});
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void UiFixture::attach(QQmlEngine* engine, bool startNow) {
    engine_ = engine;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    edo::setOperatorMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
        const auto found = scripts_.find(account.id);
        if (found == scripts_.end())
            return {};
        auto op = std::make_shared<edo::testing::ScriptedOperator>(&account.settings);
        const Script& s = *found->second;
        op->descriptor = {account.kind, "Платформа ЭДО", "", true};
        op->waybills = s.waybills;
        op->pdf = s.pdf;
        op->documentPdf = s.documentPdf;
        op->incoming = s.incoming;
        op->contents = s.contents;
        op->files = s.files;
        op->fileContents = s.fileContents;
        op->contactList = s.contacts;
        op->boxes = s.boxes;
        found->second->last = op;
        return op;
    });
    edo::setRegistrarMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoRegistrar> {
        if (!stands_ || (account.kind != "platforma-edo" && account.kind != "astral-edo"))
            return {};
        auto made = std::make_shared<edo::testing::FakeRegistrar>();
        made->tariffNeeded = account.kind == "astral-edo";
        for (const QVariant& b : stands_->registrarBoxes) {
            const QVariantMap m = b.toMap();
            made->boxList.push_back({text(m, "id").toStdString(), text(m, "name").toStdString(),
                                     text(m, "inn").toStdString(), text(m, "kpp").toStdString()});
        }
        for (const QVariant& t : stands_->tariffs) {
            const QVariantMap m = t.toMap();
            made->tariffList.push_back({text(m, "id").toStdString(), text(m, "title").toStdString()});
        }
        made->result.progress = {"Заявка принята."};
        stands_->registrars[account.id].push_back(made);
        return made;
    });
    if (!ui_)
        ui_ = std::make_unique<brevanta::app::UiSettings>(QString());
    engine->rootContext()->setContextProperty(QStringLiteral("ui"), ui_.get());
    engine->rootContext()->setContextProperty(QStringLiteral("fixture"), this);
    if (startNow || !edo_)
        start();
    else
        publish();
}

void UiFixture::publish() {
    if (!engine_)
        return;
    QQmlContext* context = engine_->rootContext();
    context->setContextProperty(QStringLiteral("edo"), edo_.get());
    context->setContextProperty(QStringLiteral("updates"), updates_.get());
    context->setContextProperty(QStringLiteral("scanner"), scanner_.get());
    context->setContextProperty(QStringLiteral("catalog"), catalog_.get());
    context->setContextProperty(QStringLiteral("stock"), stock_.get());
}

QString UiFixture::dataDir() const {
    return data_ ? data_->path() : QString();
}
QString UiFixture::homeDir() const {
    return root_.filePath(QStringLiteral("home"));
}
QString UiFixture::pin() const {
    return pin_;
}

QString UiFixture::screensFolder() const {
    const QString folder = qEnvironmentVariable("EDO_BUILD_DIR") + QStringLiteral("/screens");
    QDir().mkpath(folder);
    return folder;
}

void UiFixture::release() {
    stop();
}

void UiFixture::stop() {
    scanner_.reset();
    updates_.reset();
    stock_.reset();
    catalog_.reset();
    edo_.reset();
}

// Options:
//   accounts: [{id, kind ("folder" or "platforma-edo", scripted), name, inn, boxId, edoId}];
//             one folder account "folder-1" when absent
//   documents: [{account, number, date, kind ("standard", "plain", "nameless", "large", "largeMarked"),
//   lines, longNames (goods of a "large" title named in full, most names long),
//               buyerInn,
//               seller and goods (the seller's and the one line's names of a "plain" title),
//               status, deadlineHours, file, unsent (a buyer's signature stored),
//               cancelOffer (its reason), cancelByUs}]
//   files: [{account, id, title, fileName, sender, senderInn, senderEdoId, number,
//           signRequested, content}]
//   waybills: [{account, id, number, status, shipper, carrier, address, vehicle, createdAt}]
//   pdf: text of the scripted operators' printed forms
//   filter: the box chosen at start
//   orgInn: the organisation's INN in the exchange settings ("7712345678")
//   edoLite: also an EDO Lite connection "lite" to the stand-in, logged in
//            with the store's key (see holdPoll)
//   noSignature: no signature entry (so no certificate gives an INN)
//   items: catalog cards saved through the catalog controller
//   stock: what seedStock puts into "chz.db"
//   stockRetrying: the stock worker runs, its loads failing and tried again at once
//   keyless: the update object of a build without a release key
//   inputDevices: the scanner object reads a machine of two input devices (see typeKeys)
//   scannerProfile: the text of "scanner-profile.json" the scanner object starts with
bool UiFixture::start(const QVariantMap& options) {
    if (engine_) {
        QQmlContext* context = engine_->rootContext();
        for (const char* name : {"edo", "updates", "scanner", "catalog", "stock"})
            context->setContextProperty(QLatin1String(name), nullptr);
    }
    stop();
    scripts_.clear();
    opened_.clear();
    stands_ = std::make_unique<Stands>();
    stands_->registrarBoxes = options.value(QStringLiteral("registrarBoxes")).toList();
    stands_->tariffs = options.value(QStringLiteral("tariffs")).toList();
    // Without a stand-in the lookups go to a closed port of this machine,
    // never to the built-in address.
    qputenv("ULMAR_REQUISITES_URL", "http://127.0.0.1:9/ulmar/org");
    if (options.contains(QStringLiteral("requisites"))) {
        stands_->requisites = std::make_unique<edo::testing::RequisitesStandin>();
        const int delay = options.value(QStringLiteral("requisitesDelay")).toInt();
        const QVariantMap answers = options.value(QStringLiteral("requisites")).toMap();
        for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
            const std::string body = it.value().toString() == QLatin1String("unknown")
                                         ? std::string("{\"found\":false}")
                                         : "{\"found\":true," + it.value().toString().toStdString() + "}";
            stands_->requisites->setAnswer(it.key().toStdString(), {200, body, "application/json", delay});
        }
        qputenv("ULMAR_REQUISITES_URL", stands_->requisites->baseAddress().c_str());
    }
    // Each start finds the user's folders empty: Documents, the settings
    // store and the temporary folder.
    for (const QString& sub :
         {QStringLiteral("home/Documents"), QStringLiteral("home/.config"), QStringLiteral("tmp")}) {
        QDir(root_.filePath(sub)).removeRecursively();
        QDir().mkpath(root_.filePath(sub));
    }
    data_ = std::make_unique<QTemporaryDir>(root_.filePath(QStringLiteral("data-XXXXXX")));
    const QDir data(data_->path());
    qputenv("EDO_DATA_DIR", QFile::encodeName(data.path()));

    QVariantList accounts = options.value(QStringLiteral("accounts")).toList();
    if (accounts.isEmpty())
        accounts << QVariantMap{{"id", "folder-1"}, {"kind", "folder"}};
    QJsonArray operators;
    for (const QVariant& a : accounts) {
        const QVariantMap m = a.toMap();
        const QString id = text(m, "id");
        const QString kind = text(m, "kind", QStringLiteral("folder"));
        QJsonObject account{
            {"id", id}, {"kind", kind}, {"title", text(m, "title", id)}, {"enabled", true}, {"poll", 300}};
        if (kind == QLatin1String("folder")) {
            account.insert("incoming", data.filePath(id + "-in"));
            account.insert("outgoing", data.filePath(id + "-out"));
            QDir().mkpath(data.filePath(id + "-in"));
            QDir().mkpath(data.filePath(id + "-out"));
        } else {
            account.insert("host", "127.0.0.1");
            scripts_[id.toStdString()] = std::make_shared<Script>();
        }
        for (const char* key : {"inn", "boxId", "edoId"}) {
            if (m.contains(QLatin1String(key)))
                account.insert(QLatin1String(key), text(m, key));
        }
        if (m.contains("name"))
            account.insert("orgName", text(m, "name"));
        if (const auto script = scripts_.find(id.toStdString()); script != scripts_.end()) {
            for (const QVariant& c : m.value("contacts").toList()) {
                const QVariantMap cm = c.toMap();
                edo::CounterpartyContact contact;
                contact.boxId = text(cm, "gid").toStdString();
                contact.name = text(cm, "name").toStdString();
                contact.inn = text(cm, "inn").toStdString();
                contact.operatorName = text(cm, "operator", QStringLiteral("Платформа ЭДО")).toStdString();
                contact.state = text(cm, "link", QStringLiteral("ESTABLISHED")).toStdString();
                contact.invitedUs = cm.value("invitedUs").toBool();
                contact.at = cm.value("at").toLongLong();
                script->second->contacts.push_back(contact);
            }
            for (const QVariant& b : m.value("boxes").toList()) {
                const QVariantMap bm = b.toMap();
                edo::CounterpartyBox box;
                box.id = text(bm, "gid").toStdString();
                box.name = text(bm, "name").toStdString();
                box.operatorName = text(bm, "operator", QStringLiteral("Платформа ЭДО")).toStdString();
                box.state = text(bm, "link", QStringLiteral("NONE")).toStdString();
                box.invitedBy = text(bm, "invitedBy").toStdString();
                script->second->boxes.push_back(box);
            }
        }
        operators.append(account);
    }
    const QString firstAccount = accounts.front().toMap().value("id").toString();
    // An EDO Lite connection to the stand-in, logged in at start.
    const bool edoLite = options.value(QStringLiteral("edoLite")).toBool();
    if (edoLite) {
        const QVariantMap endpoint = edoLiteEndpoint();
        operators.append(QJsonObject{{"id", "lite"},
                                     {"kind", "edo-lite"},
                                     {"title", "ЭДО Лайт"},
                                     {"enabled", true},
                                     {"endpointCustom", true},
                                     {"host", endpoint.value("host").toString()},
                                     {"port", endpoint.value("port").toInt()},
                                     {"basePath", endpoint.value("basePath").toString()},
                                     {"cert", thumbprint_},
                                     {"inn", "7712345678"},
                                     {"poll", 300}});
    }

    // Documents: into the folder's inbox, or listed by the scripted operator.
    int n = 0;
    QHash<QString, QVariantMap> documentOptions;
    for (const QVariant& d : options.value(QStringLiteral("documents")).toList()) {
        const QVariantMap m = d.toMap();
        const QString account = text(m, "account", firstAccount);
        const QString number = text(m, "number", QStringLiteral("D-%1").arg(++n));
        const QString date = text(m, "date", QStringLiteral("13.12.2025"));
        const QString kind = text(m, "kind", QStringLiteral("standard"));
        const QString seller = text(m, "seller", QStringLiteral("ООО \"Ромашка\""));
        QByteArray title =
            kind == "large"
                ? edoctl_test::largeTitle(m.value("lines").toInt(), number, m.value("longNames").toBool())
            : kind == "largeMarked" ? edoctl_test::largeMarkedTitle(m.value("lines").toInt(), number)
            // One line without a name or an article, as some sellers send.
            : kind == "nameless" ? edoctl_test::titleOf(number, date,
                                                        {edoctl_test::goodsLine(1, {}, "796", "1", "1.00",
                                                                                "1.00", {}, "1.00", {})},
                                                        QStringLiteral("1.00"))
            : kind == "plain"
                ? edoctl_test::plainTitle(number, date, text(m, "goods", QStringLiteral("Носки спортивные")),
                                          seller)
                : edoctl_test::standardTitle(number, date);
        // Made out to another buyer than the organisation.
        if (m.contains("buyerInn"))
            title.replace(QByteArray("ИННЮЛ=\"7712345678\""),
                          QByteArray("ИННЮЛ=\"") + text(m, "buyerInn").toUtf8() + QByteArray("\""));
        const QString file = text(m, "file", QStringLiteral("upd-%1.xml").arg(n));
        documentOptions.insert(number, m);
        if (const auto script = scripts_.find(account.toStdString()); script != scripts_.end()) {
            edo::IncomingDocumentInfo info;
            info.id = file.toStdString();
            info.number = number.toStdString();
            script->second->incoming.push_back(info);
            script->second->contents[info.id] = edo::Bytes(title.begin(), title.end());
        } else {
            QFile out(data.filePath(account + "-in/" + file));
            if (!out.open(QIODevice::WriteOnly))
                return false;
            out.write(title);
        }
    }
    for (const QVariant& w : options.value(QStringLiteral("waybills")).toList()) {
        const QVariantMap m = w.toMap();
        const auto script = scripts_.find(text(m, "account", firstAccount).toStdString());
        if (script == scripts_.end())
            return false;
        edo::TransportWaybill waybill;
        waybill.id = text(m, "id").toStdString();
        waybill.number = text(m, "number").toStdString();
        waybill.status = text(m, "status", QStringLiteral("CARGO_ON_WAY")).toStdString();
        waybill.shipper = text(m, "shipper").toStdString();
        waybill.carrier = text(m, "carrier").toStdString();
        waybill.destAddress = text(m, "address").toStdString();
        waybill.vehicle = text(m, "vehicle").toStdString();
        waybill.createdAt = m.value("createdAt").toLongLong();
        script->second->waybills.push_back(waybill);
    }
    for (auto& [id, script] : scripts_) {
        script->pdf = bytesOf(text(options, "pdf", QStringLiteral("%PDF-1.4 накладная")));
        script->documentPdf = bytesOf(text(options, "pdf", QStringLiteral("%PDF-1.4 форма оператора")));
    }

    QJsonObject config{
        {"inn", text(options, "orgInn", QStringLiteral("7712345678"))},
        {"kpp", "771201001"},
        {"org", "ООО «Тестовая организация»"},
        {"operators", operators},
        {"signatures", options.value(QStringLiteral("noSignature")).toBool()
                           ? QJsonArray{}
                           : QJsonArray{QJsonObject{{"id", "sign-1"}, {"cert", thumbprint_}}}}};
    QFile configFile(data.filePath(QStringLiteral("edo-config.json")));
    if (!configFile.open(QIODevice::WriteOnly))
        return false;
    configFile.write(QJsonDocument(config).toJson());
    configFile.close();

    auto makeController = [this, data] {
        edo_ = std::make_unique<brevanta::app::EdoController>(
            std::make_unique<edo::EdoService>(data.filePath(QStringLiteral("edo-tolvex.db")).toStdString()),
            data.filePath(QStringLiteral("edo-config.json")));
        // While the fixture loads the documents the key's PIN is given here; a
        // request nobody answers later would hold the test forever: refused
        // after a while.
        connect(edo_.get(), &brevanta::app::EdoController::pinRequested, this, [this] {
            brevanta::app::EdoController* controller = edo_.get();
            if (loading_) {
                QTimer::singleShot(0, controller, [this, controller] { controller->providePin(pin_); });
                return;
            }
            QTimer::singleShot(8000, controller, [controller] {
                qWarning("PIN request left unanswered: refused");
                controller->cancelPin();
            });
        });
    };
    makeController();
    loading_ = true;
    edo::LocalDatabase* database = edo_->service()->database();

    if (edoLite)
        edo_->connectOperators();
    if (n > 0 || !scripts_.empty())
        edo_->fetchRange(QString(), QString());
    // Statuses and answer deadlines the documents are to have.
    const int64_t now = edo::now();
    for (auto it = documentOptions.cbegin(); it != documentOptions.cend(); ++it) {
        const qlonglong id = documentId(it.key());
        if (id <= 0)
            continue;
        if (it.value().contains("deadlineHours"))
            query(QStringLiteral("UPDATE edo_document SET deadline_at=%1 WHERE id=%2")
                      .arg(now + it.value().value("deadlineHours").toLongLong() * 3600)
                      .arg(id));
        if (it.value().value("unsent").toBool())
            query(QStringLiteral("INSERT INTO edo_signature(doc_id, role, cms, cert_thumbprint, signed_at) "
                                 "VALUES(%1, 'buyer', x'3082', 'T', %2)")
                      .arg(id)
                      .arg(now));
        if (it.value().contains("cancelOffer"))
            query(
                QStringLiteral("INSERT INTO setting(key, value) VALUES('cancel_offer:%1', 'offer-1\n%2\n%3')")
                    .arg(id)
                    .arg(it.value().value("cancelByUs").toBool() ? 1 : 0)
                    .arg(text(it.value(), "cancelOffer")));
        if (it.value().contains("status"))
            query(QStringLiteral("UPDATE edo_document SET status='%1' WHERE id=%2")
                      .arg(text(it.value(), "status"))
                      .arg(id));
    }
    // Incoming files with their content stored.
    for (const QVariant& f : options.value(QStringLiteral("files")).toList()) {
        const QVariantMap m = f.toMap();
        edo::StoredIncomingFile file;
        file.operatorId = text(m, "account", firstAccount).toStdString();
        file.operatorDocId = text(m, "id", QStringLiteral("file-%1").arg(++n)).toStdString();
        file.senderName = text(m, "sender").toStdString();
        file.senderInn = text(m, "senderInn").toStdString();
        file.senderEdoId = text(m, "senderEdoId").toStdString();
        file.title = text(m, "title").toStdString();
        file.fileName = text(m, "fileName").toStdString();
        file.number = text(m, "number").toStdString();
        file.signRequested = m.value("signRequested").toBool();
        file.status = text(m, "status", QStringLiteral("received")).toStdString();
        bool isNew = false;
        const int64_t id = database->upsertIncomingFile(file, isNew);
        if (id <= 0)
            return false;
        if (m.contains("content"))
            database->storeIncomingFileContent(id, bytesOf(text(m, "content")), file.fileName);
    }
    if (options.contains("filter"))
        edo_->setOperatorFilter(text(options, "filter"));
    // "listLater": a controller started anew over the data, as at the
    // program's start; its list is left to the screen's first frame.
    if (options.value("listLater").toBool()) {
        edo_.reset();
        makeController();
    } else {
        edo_->refresh();
    }
    loading_ = false;

    catalog_ = std::make_unique<CatalogController>(database);
    stock_ = std::make_unique<StockController>(data.filePath(QStringLiteral("chz.db")), edo_.get(),
                                               catalog_.get());
    // The screens' tests drive the stock through its store: the load worker
    // stays still, and a login or detection asked for by a click reaches a
    // closed loopback port only.
    if (brevanta::services::chz::ChzLoadService* service = stock_->loadService()) {
        service->stop();
        service->store().setSetting("base_url", "http://127.0.0.1:9");
        stock_->reloadConfig();
        // A load that fails for want of a connection and is tried again at
        // once, over and over, on the worker thread.
        if (options.value(QStringLiteral("stockRetrying")).toBool()) {
            service->retryBaseSeconds = 0;
            service->pollIntervalMs = 100;
            service->store().enqueueLoads({"milk", "shoes"}, true);
            service->start();
        }
    }
    for (const QVariant& item : options.value(QStringLiteral("items")).toList()) {
        if (catalog_->save(item.toMap()).isEmpty())
            return false;
    }
    if (options.contains("stock") && !seedStock(options.value(QStringLiteral("stock")).toMap()))
        return false;
    brevanta::app::UpdateSetup setup;
    setup.updaterExe = QStringLiteral("ulmar_edo_update");
    // No feed file there: the update controller never reaches out.
    setup.installDir = data.path();
    // A release key, as a released build has (the options may leave it out).
    if (!options.value(QStringLiteral("keyless")).toBool())
        setup.releaseKeyHex =
            QStringLiteral("9e2b7f4c1d0a58e36f12c4b7a9d05e81f3c6b2a4d7e9015c8b3f6a2d4e7c9b10");
    updates_ = std::make_unique<brevanta::app::UpdateController>(
        std::move(setup), data.filePath(QStringLiteral("update.json")));
    machine_.reset();
    brevanta::platform::setInputRoots({});
    if (options.value(QStringLiteral("inputDevices")).toBool()) {
        machine_ = std::make_unique<Machine>(data.filePath(QStringLiteral("machine")));
        machine_->writers["scanner"] =
            machine_->tree.add({5, "Honeywell 1900 Scanner", "usb-0000:00:14.0-2/input0", 0x0c2e, 0x0b61});
        machine_->writers["keyboard"] =
            machine_->tree.add({2, "AT Translated Set 2 keyboard", "isa0060/serio0/input0", 1, 1});
        machine_->tree.install();
    }
    if (options.contains(QStringLiteral("scannerProfile")) &&
        !writeText(data.filePath(QStringLiteral("scanner-profile.json")),
                   options.value(QStringLiteral("scannerProfile")).toString()))
        return false;
    scanner_ =
        std::make_unique<brevanta::app::ScannerBridge>(data.filePath(QStringLiteral("scanner-profile.json")));
    // The typed keys' clock starts again at the real one for the new scanner
    // object: kept from the tests before, it ran ahead of the real clock by a
    // second a call and more, and once a minute ahead the device's records
    // read as dated by another clock (all at once, as a scanner types).
    lastKeyUs_ = 0;
    publish();
    opened_.clear();
    emit started();
    return true;
}

void UiFixture::openUrl(const QUrl& url) {
    opened_ << url.toString();
}

QStringList UiFixture::takeOpened() {
    return std::exchange(opened_, {});
}

int UiFixture::stressSeconds() const {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("EDO_STRESS_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 8;
}

QString UiFixture::markedCode(int no) const {
    return edoctl_test::markedCode(no);
}

QStringList UiFixture::query(const QString& sql) const {
    QStringList rows;
    if (!data_)
        return rows;
    sqlite3* db = nullptr;
    const QByteArray path = QDir(data_->path()).filePath(QStringLiteral("edo-tolvex.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                QStringList columns;
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    const auto* value = sqlite3_column_text(statement, i);
                    columns << QString::fromUtf8(value ? reinterpret_cast<const char*>(value) : "");
                }
                rows << columns.join(QLatin1Char('|'));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

QStringList UiFixture::files(const QString& folder) const {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

QString UiFixture::readText(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

qlonglong UiFixture::documentId(const QString& number) const {
    const QStringList rows =
        query(QStringLiteral("SELECT id FROM edo_document WHERE number='%1' ORDER BY id DESC LIMIT 1")
                  .arg(QString(number).replace(QLatin1Char('\''), QStringLiteral("''"))));
    return rows.isEmpty() ? 0 : rows.front().toLongLong();
}

QStringList UiFixture::operatorCalls(const QString& accountId) const {
    QStringList calls;
    const auto found = scripts_.find(accountId.toStdString());
    if (found == scripts_.end())
        return calls;
    if (const auto op = found->second->last.lock()) {
        for (const std::string& call : op->calls)
            calls << QString::fromStdString(call);
    }
    return calls;
}

void UiFixture::failOperator(const QString& accountId, const QString& text) {
    const auto found = scripts_.find(accountId.toStdString());
    if (found == scripts_.end())
        return;
    if (const auto op = found->second->last.lock())
        edo::setStatus(op->failure, edo::CodeOperatorRefused, text.toStdString(), "HTTP 400");
}

void UiFixture::setStockLoading(bool on) {
    brevanta::services::chz::ChzLoadService* service = stock_ ? stock_->loadService() : nullptr;
    if (!service)
        return;
    brevanta::services::chz::ChzStore& store = service->store();
    if (on) {
        store.enqueueLoads({"milk"}, false);
    } else {
        for (const brevanta::services::chz::ChzLoad& load : store.recentLoads(100))
            store.cancelActiveLoad(load.id);
    }
    QMetaObject::invokeMethod(stock_.get(), "loadsChanged");
}

// Options:
//   orgInn: the INN written to the stock settings
//   selected: product group codes ticked
//   goods: [{pg, gtin, name, codes (number of codes), status, expires, parent}]
//   many: {pg, count}: that many GTINs of one code each, named "Товар N"
//   osu: [{gtin, qty}]
//   loads: [{pg, kind ("cis" or "osu"), state, text, rows}]
bool UiFixture::seedStock(const QVariantMap& options) {
    using namespace brevanta::services::chz;
    ChzLoadService* service = stock_ ? stock_->loadService() : nullptr;
    if (!service)
        return false;
    ChzStore& store = service->store();
    std::map<std::string, std::vector<ChzCodeRow>> codes;
    std::vector<ChzProductRow> products;
    int serial = 0;
    auto addGoods = [&](const std::string& pg, const std::string& gtin, const std::string& name, int count,
                        const QVariantMap& m) {
        for (int i = 0; i < count; ++i) {
            ChzCodeRow row;
            row.gtin = gtin;
            row.cis = "01" + gtin + "21" +
                      QStringLiteral("S%1").arg(++serial, 6, 10, QLatin1Char('0')).toStdString();
            row.status = text(m, "status", QStringLiteral("INTRODUCED")).toStdString();
            row.expires = text(m, "expires").toStdString();
            row.parent = text(m, "parent").toStdString();
            row.name = name;
            codes[pg].push_back(row);
        }
        if (!name.empty())
            products.push_back(ChzProductRow{gtin, name, pg});
    };
    for (const QVariant& g : options.value(QStringLiteral("goods")).toList()) {
        const QVariantMap m = g.toMap();
        addGoods(text(m, "pg").toStdString(), text(m, "gtin").toStdString(), text(m, "name").toStdString(),
                 m.value("codes", 1).toInt(), m);
    }
    const QVariantMap many = options.value(QStringLiteral("many")).toMap();
    for (int i = 0; i < many.value("count").toInt(); ++i)
        addGoods(text(many, "pg").toStdString(),
                 QStringLiteral("0461%1").arg(i, 10, 10, QLatin1Char('0')).toStdString(),
                 QStringLiteral("Товар %1").arg(i + 1).toStdString(), 1, many);
    try {
        for (const auto& [pg, rows] : codes)
            store.replaceGroupCodes(pg, rows);
        if (!products.empty())
            store.upsertProducts(products);
        std::vector<ChzOsuRow> osu;
        for (const QVariant& o : options.value(QStringLiteral("osu")).toList()) {
            const QVariantMap m = o.toMap();
            ChzOsuRow row;
            row.gtin = text(m, "gtin").toStdString();
            row.qty = m.value("qty").toDouble();
            osu.push_back(row);
        }
        if (!osu.empty())
            store.replaceOsu(osu);
        for (const QVariant& l : options.value(QStringLiteral("loads")).toList()) {
            const QVariantMap m = l.toMap();
            const bool isOsu = text(m, "kind") == QLatin1String("osu");
            const std::vector<int64_t> ids = store.enqueueLoads(
                isOsu ? std::vector<std::string>{} : std::vector<std::string>{text(m, "pg").toStdString()},
                isOsu);
            if (ids.empty())
                return false;
            ChzLoad load;
            if (!store.loadById(ids.front(), load))
                return false;
            load.state = text(m, "state", QStringLiteral("queued")).toStdString();
            load.text = text(m, "text").toStdString();
            load.rows = m.value("rows", -1).toLongLong();
            store.updateLoad(load);
        }
    } catch (const std::exception&) {
        return false;
    }
    if (options.contains("orgInn"))
        stock_->setOrgInn(text(options, "orgInn"));
    for (const QVariant& code : options.value(QStringLiteral("selected")).toList())
        stock_->setGroupSelected(code.toString(), true);
    QMetaObject::invokeMethod(stock_.get(), "loadsChanged");
    QMetaObject::invokeMethod(stock_.get(), "stockChanged");
    QMetaObject::invokeMethod(stock_.get(), "configChanged");
    return true;
}

namespace {

QWindow* windowOf(QObject* item) {
    if (auto* window = qobject_cast<QWindow*>(item))
        return window;
    if (auto* quick = qobject_cast<QQuickItem*>(item))
        return quick->window();
    return nullptr;
}

} // namespace

void UiFixture::keyClick(QObject* item, int key, int modifiers) {
    if (QWindow* window = windowOf(item))
        QTest::keyClick(window, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
}

void UiFixture::typeText(QObject* item, const QString& text) {
    QWindow* window = windowOf(item);
    if (!window)
        return;
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
    }
}

namespace {

// The key of a character on a US keyboard: Qt's key, the device's key code
// and Shift.
struct TypedKey {
    int key = 0;
    uint16_t code = 0;
    bool shift = false;
};

std::optional<TypedKey> typedKey(QChar c) {
    static const QString row1 = QStringLiteral("1234567890"), rowQ = QStringLiteral("qwertyuiop"),
                         rowA = QStringLiteral("asdfghjkl"), rowZ = QStringLiteral("zxcvbnm");
    if (c == QLatin1Char('\r'))
        return TypedKey{Qt::Key_Return, KEY_ENTER, false};
    if (c == QLatin1Char('\n')) // a scanner's LF, typed as keypad Enter
        return TypedKey{Qt::Key_Enter, KEY_KPENTER, false};
    if (c == QLatin1Char('\t'))
        return TypedKey{Qt::Key_Tab, KEY_TAB, false};
    if (c == QLatin1Char('-'))
        return TypedKey{Qt::Key_Minus, KEY_MINUS, false};
    if (c == QLatin1Char(' '))
        return TypedKey{Qt::Key_Space, KEY_SPACE, false};
    const QChar lower = c.toLower();
    const bool shift = c != lower;
    if (const qsizetype i = row1.indexOf(c); i >= 0)
        return TypedKey{Qt::Key_0 + int((i + 1) % 10), uint16_t(KEY_1 + i), false};
    for (const auto& [row, first] :
         {std::pair{rowQ, KEY_Q}, std::pair{rowA, KEY_A}, std::pair{rowZ, KEY_Z}}) {
        if (const qsizetype i = row.indexOf(lower); i >= 0)
            return TypedKey{Qt::Key_A + (lower.unicode() - 'a'), uint16_t(first + i), shift};
    }
    return std::nullopt;
}

} // namespace

void UiFixture::typeKeys(QObject* item, const QString& text, int gapMs, const QString& device,
                         bool recordsFirst) {
    using brevanta::platform::testing::inputEvent;
    using brevanta::platform::testing::records;
    QWindow* window = windowOf(item);
    if (!window)
        return;
    int fd = -1;
    if (!device.isEmpty() && machine_) {
        const auto it = machine_->writers.find(device);
        fd = it == machine_->writers.end() ? -1 : it->second;
    }
    // Well after the last key of the call before: a frame of its own.
    const qint64 startUs =
        std::max<qint64>(brevanta::platform::testing::monotonicNowUs(), lastKeyUs_ + 1000000);
    struct Key {
        TypedKey key;
        qint64 atUs = 0;
        QChar typed;
    };
    std::vector<Key> keys;
    for (const QChar c : text) {
        if (const std::optional<TypedKey> k = typedKey(c))
            keys.push_back({*k, startUs + qint64(keys.size()) * gapMs * 1000,
                            c == QLatin1Char('\n') ? QLatin1Char('\r') : c});
    }
    if (!keys.empty())
        lastKeyUs_ = keys.back().atUs;
    const auto record = [&](const TypedKey& k, qint64 atUs) {
        if (fd < 0)
            return;
        std::vector<input_event> events;
        if (k.shift)
            events.push_back(inputEvent(EV_KEY, KEY_LEFTSHIFT, 1, atUs));
        for (const input_event& e : brevanta::platform::testing::tap(k.code, atUs))
            events.push_back(e);
        if (k.shift)
            events.push_back(inputEvent(EV_KEY, KEY_LEFTSHIFT, 0, atUs));
        brevanta::platform::testing::writeAll(fd, records(events));
    };
    if (recordsFirst) {
        for (const Key& k : keys)
            record(k.key, k.atUs);
    }
    for (const Key& k : keys) {
        if (!recordsFirst)
            record(k.key, k.atUs);
        const Qt::KeyboardModifiers modifiers = k.key.shift ? Qt::ShiftModifier : Qt::NoModifier;
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            // The window system's key code is the device's plus 8.
            QKeyEvent event(type, k.key.key, modifiers, quint32(k.key.code) + 8, 0, 0, QString(k.typed));
            event.setTimestamp(quint64(k.atUs / 1000));
            QCoreApplication::sendEvent(window, &event);
        }
    }
}

QString UiFixture::inputDeviceId(const QString& device) const {
    if (device == QLatin1String("scanner"))
        return QStringLiteral("usb-0000:00:14.0-2/input0#VID_0C2E&PID_0B61");
    if (device == QLatin1String("keyboard"))
        return QStringLiteral("isa0060/serio0/input0#VID_0001&PID_0001");
    return {};
}

bool UiFixture::blockFolder(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

bool UiFixture::unblockFolder(const QString& path) {
    return QFile::remove(path);
}

bool UiFixture::writeText(const QString& path, const QString& text) const {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

bool UiFixture::moveFile(const QString& from, const QString& to) const {
    return QFile::rename(from, to);
}

QVariantMap UiFixture::edoLiteEndpoint() {
    if (!stands_)
        stands_ = std::make_unique<Stands>();
    if (!stands_->edoLite) {
        QDir().mkpath(root_.filePath(QStringLiteral("ca")));
        stands_->ca = edo::testing::makeTestCa(root_.filePath(QStringLiteral("ca")).toStdString(), "ui");
        stands_->edoLite = std::make_unique<edo::testing::EdoLiteStandin>(stands_->ca.serverCertPath,
                                                                          stands_->ca.serverKeyPath);
        edo::net::setTrustedCaFile(stands_->ca.caCertPath);
        stands_->edoLite->playLogin();
    }
    return {{"host", "127.0.0.1"}, {"port", stands_->edoLite->port()}, {"basePath", "/api/v1"}};
}

void UiFixture::holdPoll(int ms) {
    if (stands_ && stands_->edoLite)
        stands_->edoLite->setReply("/api/v3/true-api/elk/incoming-documents",
                                   {200, R"({"items":[],"has_next_page":false})", "application/json", ms});
}

QStringList UiFixture::edoLiteRequests() const {
    QStringList lines;
    if (stands_ && stands_->edoLite) {
        for (const auto& r : stands_->edoLite->requests())
            lines << QString::fromStdString(r.method + " " + r.path);
    }
    return lines;
}

QStringList UiFixture::requisitesRequests() const {
    QStringList lines;
    if (stands_ && stands_->requisites) {
        for (const auto& r : stands_->requisites->requests())
            lines << QString::fromStdString(r.method + " " + r.path);
    }
    return lines;
}

QStringList UiFixture::registrarCalls(const QString& accountId) const {
    QStringList calls;
    if (!stands_)
        return calls;
    const auto found = stands_->registrars.find(accountId.toStdString());
    if (found == stands_->registrars.end())
        return calls;
    for (const auto& registrar : found->second) {
        for (const std::string& call : registrar->calls)
            calls << QString::fromStdString(call);
    }
    return calls;
}

QString UiFixture::trapAddress() {
    if (!outside_)
        outside_ = std::make_unique<Outside>();
    if (!outside_->trap)
        outside_->trap = std::make_unique<edo::testing::EdoLiteStandin>();
    return QStringLiteral("http://127.0.0.1:%1").arg(outside_->trap->port());
}

QStringList UiFixture::trapRequests() const {
    QStringList lines;
    if (outside_ && outside_->trap) {
        for (const auto& r : outside_->trap->requests())
            lines << QString::fromStdString(r.method + " " + r.path);
    }
    return lines;
}

namespace {

// Whether a text item draws its text as markup: a rich, styled or markdown
// format, or the automatic one with a text that looks like markup.
bool drawsMarkup(const QQuickItem* item, const QString& text) {
    const int format = item->property("textFormat").toInt();
    constexpr int plain = 0, automatic = 2;
    if (format == plain)
        return false;
    return format != automatic || Qt::mightBeRichText(text);
}

void collectTexts(QQuickItem* item, const QString& part, QVariantList& found) {
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
        const QString text = item->property("text").toString();
        if (text.contains(part)) {
            QString name = item->objectName();
            for (QQuickItem* up = item->parentItem(); name.isEmpty() && up; up = up->parentItem())
                name = up->objectName();
            found << QVariantMap{
                {"text", text},
                {"markup", drawsMarkup(item, text)},
                {"name", name + " (" + QLatin1String(item->metaObject()->className()) + ")"}};
        }
    }
    for (QQuickItem* child : item->childItems())
        collectTexts(child, part, found);
}

} // namespace

QVariantList UiFixture::textItems(QObject* scene, const QString& part) const {
    QVariantList found;
    QQuickItem* root = qobject_cast<QQuickItem*>(scene);
    if (auto* window = qobject_cast<QQuickWindow*>(scene)) {
        root = window->contentItem();
        while (root->parentItem())
            root = root->parentItem();
    }
    if (root)
        collectTexts(root, part, found);
    return found;
}

bool UiFixture::serialScan(const QString& text) {
    if (!scanner_)
        return false;
    if (!outside_)
        outside_ = std::make_unique<Outside>();
    if (!outside_->serial) {
        outside_->serial = std::make_unique<scanner_testing::PtyPair>(
            root_.filePath(QStringLiteral("ttyScanner")).toStdString());
        if (!outside_->serial->ok())
            return false;
    }
    const QString port = QString::fromStdString(outside_->serial->link());
    if (!scanner_->serialOpen() && !scanner_->openSerial(port, 9600))
        return false;
    return outside_->serial->send((text + QLatin1Char('\r')).toUtf8().toStdString());
}

QVariantMap UiFixture::createInSteps(QQmlComponent* component, QQuickItem* parent, int steps,
                                     const QJSValue& between) {
    QQmlEngine* engine = component ? component->engine() : nullptr;
    if (!engine)
        return {};
    // One step a call: the run flag is down before the first check.
    class Stepper : public QQmlIncubationController {
    public:
        void step() {
            std::atomic<bool> run{false};
            incubateWhile(&run);
        }
    };
    Stepper stepper;
    QQmlIncubationController* previous = engine->incubationController();
    engine->setIncubationController(&stepper);
    QQmlIncubator incubator(QQmlIncubator::Asynchronous);
    component->create(incubator, component->creationContext());
    for (int i = 0; i < steps && incubator.isLoading(); ++i)
        stepper.step();
    const bool whole = !incubator.isLoading();
    QJSValue call = between;
    if (call.isCallable())
        call.call();
    incubator.forceCompletion();
    engine->setIncubationController(previous);
    QObject* object = incubator.isReady() ? incubator.object() : nullptr;
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        item->setParent(parent);
        item->setParentItem(parent);
    }
    return {{QStringLiteral("object"), QVariant::fromValue(object)}, {QStringLiteral("whole"), whole}};
}

#include "moc_ui_fixture.cpp"
