/*
 * Turns the fields of a certificate record into what the program shows or fills in: requisites, a
 * display label and an owner line. The functions share no state and only read the record, so they
 * can be called in any order. Missing fields lead to a fallback text, a shorter line or an error
 * in the result, not to an exception raised here.
 */
#include "edo/crypto/certificate_helpers.h"

#include "edo/core/dates.h"

namespace edo {
namespace {

std::string trimBlanks(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

const char* ownerKindName(int kind) {
    switch (kind) {
    case 0:
        return "индивидуальный предприниматель";
    case 1:
        return "руководитель организации";
    default:
        return "физическое лицо";
    }
}

CertificateRequisites requisitesFromCertificate(const CertificateInfo& c) {
    CertificateRequisites r;
    // A non-empty ogrnip selects the sole proprietor branch, where the personal INN is preferred
    // and kpp stays empty.
    if (!c.ogrnip.empty()) {
        r.inn = !c.personInn.empty() ? c.personInn : c.inn;
        r.ogrn = c.ogrnip;
        const std::string org = trimBlanks(c.organization);
        // The trailing blank in the first prefix keeps a name that merely begins with the same two
        // letters from passing as already prefixed.
        if (startsWith(org, "ИП ") || startsWith(org, "Индивидуальный")) {
            r.name = org;
        } else {
            const std::string base = trimBlanks(!org.empty() ? org : c.subject);
            if (!base.empty())
                r.name = "ИП " + base;
        }
    } else if (c.innLe.empty() && c.ogrn.empty() && c.organization.empty()) {
        // Reached only when the organisation's INN, OGRN and name are all empty; c.inn alone does
        // not make the holder an organisation.
        r.error =
            "Сертификат выдан физическому лицу (сотруднику по доверенности) — реквизитов организации в нём "
            "нет. Выберите сертификат руководителя или ИП.";
        return r;
    } else {
        r.inn = c.inn;
        r.kpp = c.kpp;
        r.ogrn = c.ogrn;
        r.name = trimBlanks(c.organization);
    }
    // A ten-digit INN may be stored padded to twelve: "007701234567" becomes "7701234567".
    if (r.inn.size() == 12 && startsWith(r.inn, "00"))
        r.inn = r.inn.substr(2);
    // Only the INN decides success, so a caller may get ok with an empty name, kpp or ogrn.
    if (!r.inn.empty())
        r.ok = true;
    else
        r.error = "В сертификате нет ИНН — заполните реквизиты вручную.";
    return r;
}

std::string certificateLabel(const CertificateInfo& c) {
    static const std::string sep = " \xC2\xB7 ";
    std::string label = c.subject.empty() ? std::string("(без имени)") : c.subject;
    if (!c.inn.empty())
        label += sep + "ИНН " + c.inn;
    if (!c.token.empty())
        label += sep + c.token;
    if (!c.providerName.empty())
        label += sep + c.providerName;
    if (c.isExpired())
        label += sep + "СРОК ИСТЁК";
    return label;
}

std::string certificateOwner(const CertificateInfo& c) {
    const std::string organization = trimBlanks(c.organization);
    std::string owner = trimBlanks(c.subject);
    // An organisation's certificate names the organisation as its subject
    // and the person who holds the key by surname and given names.
    if (owner.empty() || owner == organization) {
        // The outer trim drops the joining blank when either part is empty.
        const std::string person = trimBlanks(trimBlanks(c.surname) + " " + trimBlanks(c.givenName));
        if (!person.empty())
            owner = person;
    }
    if (owner.empty())
        return organization.empty() ? std::string("владелец не указан") : organization;
    if (!organization.empty() && organization != owner)
        owner += ", " + organization;
    return owner;
}

} // namespace edo
