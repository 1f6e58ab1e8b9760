/*
 * Answers requisites lookups with replies set in advance: each setter ends in setAnswer(), which
 * registers one HTTP reply under the base path plus the INN.
 */
#include "tests/standins/requisites/requisites_standin.h"

namespace edo::testing {

RequisitesStandin::RequisitesStandin(std::string basePath) : basePath_(std::move(basePath)) {}

std::string RequisitesStandin::baseAddress() const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + basePath_;
}

void RequisitesStandin::addOrganisation(const std::string& inn, const std::string& membersJson) {
    setAnswer(inn, {200, "{\"found\":true," + membersJson + "}"});
}

void RequisitesStandin::addUnknown(const std::string& inn) {
    setAnswer(inn, {200, "{\"found\":false}"});
}

void RequisitesStandin::setAnswer(const std::string& inn, EdoLiteStandin::Reply reply) {
    std::string path = basePath_;
    // Adds a slash only when the base path lacks one: "/ulmar/org" and INN 7701234566 give
    // "/ulmar/org/7701234566".
    if (path.empty() || path.back() != '/')
        path += '/';
    server_.setReply(path + inn, std::move(reply));
}

} // namespace edo::testing
