#pragma once
// The interface's engine reaches no network. Its documents and pictures are
// all inside the program; a URL that comes to it from anywhere else (a tag
// in a seller's name, a stray binding) is refused without a connection, so
// drawing a document list can never tell a third party that it was read.
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

class QQmlEngine;

namespace brevanta::app {

class LocalNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};

// The program's resources ("qrc"), local files without a host and "data"
// URLs; nothing else is local.
bool isLocalUrl(const QUrl& url);

// Gives the engine a network access manager that answers only local URLs.
// Call before the engine loads anything.
void keepEngineLocal(QQmlEngine& engine);

} // namespace brevanta::app
