#pragma once
// A loopback plain-http server that plays the requisites-by-INN service:
// GET <base path>/<INN> answers the organisation set for that INN, "not
// found" for any other INN, or the failure the test asks for.
#include <string>

#include "tests/standins/edolite/edolite_standin.h"

namespace edo::testing {

class RequisitesStandin {
public:
    explicit RequisitesStandin(std::string basePath = "/ulmar/org");

    bool running() const { return server_.running(); }
    // "http://127.0.0.1:<port>" followed by the base path.
    std::string baseAddress() const;

    // {"found":true,...} with these members for the INN.
    void addOrganisation(const std::string& inn, const std::string& membersJson);
    // {"found":false} for the INN.
    void addUnknown(const std::string& inn);
    // Any answer for the INN (429, an HTML 502, a late answer).
    void setAnswer(const std::string& inn, EdoLiteStandin::Reply reply);

    std::vector<EdoLiteStandin::Request> requests() const { return server_.requests(); }
    int answered() const { return server_.answered(); }
    // The most requests that were in progress at once.
    int maxInFlight() const { return server_.maxInFlight(); }

private:
    std::string basePath_;
    EdoLiteStandin server_;
};

} // namespace edo::testing
