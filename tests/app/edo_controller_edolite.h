#pragma once
// The EDO Lite stand-in for the EDO controller tests that log in over TLS.
#include "edo/net/http_client.h"
#include "edo_controller_test_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

#include <QJsonObject>

#include <memory>
#include <string>

namespace edoctl_test {

// The EDO Lite stand-in over TLS on 127.0.0.1, with a CA made in the data
// folder and trusted by the program, logins answered; the connection to it
// that logs in with the certificate. The caller checks that it runs.
inline QJsonObject serveEdoLite(const DataFolder& data, const std::string& name, const QString& thumbprint,
                                edo::testing::TestCa& ca,
                                std::unique_ptr<edo::testing::EdoLiteStandin>& server) {
    ca = edo::testing::makeTestCa(data.dir.path().toStdString(), name);
    server = std::make_unique<edo::testing::EdoLiteStandin>(ca.serverCertPath, ca.serverKeyPath);
    edo::net::setTrustedCaFile(ca.caCertPath);
    server->playLogin();
    return {{"id", "lite"},           {"kind", "edo-lite"},  {"title", "ЭДО Лайт"},
            {"endpointCustom", true}, {"host", "127.0.0.1"}, {"port", server->port()},
            {"basePath", "/api/v1"},  {"cert", thumbprint},  {"poll", 300}};
}

} // namespace edoctl_test
