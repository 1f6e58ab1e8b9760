#pragma once
// A GOST identity made at test time in a certificate store folder, and a
// sign-in signer over the store provider: what the stock controller signs
// the marking system's challenge with.
#include <stdlib.h>

#include <memory>
#include <string>

#include "edo/core/text.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/crypto/x509.h"
#include "services/chz/chz_client.h"
#include "tests/edo/crypto/crypto_test_support.h"

namespace edo::testing {

struct GostSigner {
    std::string storeFolder;
    GostIdentity identity;
    std::string thumbprint;

    // Makes the identity under dir and points the store provider at it.
    static GostSigner make(const std::string& dir) {
        GostSigner signer;
        signer.storeFolder = dir + "/store";
        run("mkdir -p '" + signer.storeFolder + "'");
        signer.identity = makeGostIdentity(dir, "org", 256);
        run("cp " + signer.identity.certPem + " '" + signer.storeFolder + "/org.pem'");
        writePkcs8(signer.identity.keyPem, signer.storeFolder + "/org.key", "");
        signer.thumbprint = edo::thumbprintOf(signer.identity.der);
        return signer;
    }

    brevanta::services::chz::ChzClient::Signer signer() const {
        setenv("EDO_CERT_STORE", storeFolder.c_str(), 1);
        std::shared_ptr<ICryptoProvider> provider = makeCapiProvider();
        const std::string thumb = thumbprint;
        return [provider, thumb](const std::string& challenge, std::string& error) {
            OpStatus status;
            const std::vector<uint8_t> signature = provider->signAttached(thumb, toBytes(challenge), status);
            if (status.code != 0) {
                error = status.message;
                return std::string();
            }
            return base64Encode(signature);
        };
    }

    // Points a client at baseUrl for the organisation, signing in with this
    // identity and sealing its token under tokenKey.
    void configure(brevanta::services::chz::ChzClient& client, const std::string& baseUrl,
                   const std::string& inn, const std::string& tokenKey) const {
        brevanta::services::chz::ChzClient::Config config;
        config.baseUrl = baseUrl;
        config.inn = inn;
        client.setConfig(config);
        client.setSigner(signer());
        client.setTokenKey(tokenKey);
    }
};

} // namespace edo::testing
