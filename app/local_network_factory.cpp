/*
 * Decides, for each request made through the engine's network manager, whether it may proceed. The
 * engine asks the factory for a manager, and the manager passes local URLs to Qt's own handling.
 * Other URLs get a reply that is already finished with an access error, which it announces from
 * the event loop.
 */
#include "app/local_network_factory.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>

namespace brevanta::app {

namespace {

// A reply that fails at once, without a byte sent anywhere.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setError(QNetworkReply::ContentAccessDenied,
                 QStringLiteral("the interface loads nothing from the network"));
        // The base class open is enough, as there is no device behind the reply; it is readable
        // but yields no bytes.
        QNetworkReply::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
        // Signals after the caller has connected to them.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(error());
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

class LocalAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        if (isLocalUrl(request.url()))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        // The manager is the reply's parent, so a reply its receiver never deletes goes away with
        // the manager.
        return new RefusedReply(operation, request, this);
    }
};

} // namespace

QNetworkAccessManager* LocalNetworkFactory::create(QObject* parent) {
    return new LocalAccessManager(parent);
}

bool isLocalUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data"))
        return true;
    return scheme == QLatin1String("file") && url.host().isEmpty();
}

void keepEngineLocal(QQmlEngine& engine) {
    // The engine neither owns nor deletes a factory; one for the whole run.
    static LocalNetworkFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
}

} // namespace brevanta::app
