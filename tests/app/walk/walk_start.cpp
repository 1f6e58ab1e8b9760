// One start of the program's controllers, as main() makes them, for the
// keyring walk: the EDO controller over the data folder, the stock
// controller with the key of its token cache; then "Подключиться" and one
// marking-system call, and the end of the run with its saves. The stand-ins'
// CA bundle, the True API address and the organisation come as arguments.
#include <QGuiApplication>

#include <cstdio>
#include <string>

#include "app/app_log.h"
#include "app/edo_controller.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/stock_controller.h"
#include "edo/core/local_database.h"
#include "edo/net/http_client.h"
#include "edo/service/edo_service.h"
#include "services/chz/chz_load_service.h"

// walk_start DATA CA_BUNDLE TRUE_API INN THUMBPRINT [login]
// With "login" the run first presses "Проверить вход".
int main(int argc, char** argv) {
    if (argc != 6 && argc != 7)
        return 2;
    QGuiApplication app(argc, argv);
    const QString data = QString::fromLocal8Bit(argv[1]);
    edo::net::setTrustedCaFile(argv[2]);
    setLogFiles({data + QStringLiteral("/startup-error.log")});
    const std::string db = (data + QStringLiteral("/edo-tolvex.db")).toStdString();
    edo::LocalDatabase database(db);
    database.createSchema();
    int code = 0;
    {
        brevanta::app::EdoController edo(std::make_unique<edo::EdoService>(db),
                                         data + QStringLiteral("/edo-config.json"));
        CatalogController catalog(&database);
        StockController stock(data + QStringLiteral("/chz.db"), &edo, &catalog);
        stock.setOrgInn(QString::fromLocal8Bit(argv[4]));
        stock.setCertThumbprint(QString::fromLocal8Bit(argv[5]));
        stock.loadService()->store().setSetting("base_url", argv[3]);
        stock.reloadConfig();
        app.processEvents();
        if (argc == 7) {
            stock.checkLogin();
            while (stock.busy())
                app.processEvents(QEventLoop::AllEvents, 50);
        }
        edo.connectOperators();
        try {
            stock.loadService()->client().participant(argv[4]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "participant: %s\n", e.what());
            code = 1;
        }
    }
    setLogFiles({});
    return code;
}
