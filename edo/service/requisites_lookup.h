#pragma once
// An organisation's requisites fetched by INN from the requisites web
// service, and the signer and address fields a registration form takes from
// a certificate. Free functions over plain values: safe on any thread.
#include <string>

#include "edo/core/json.h"
#include "edo/core/op_status.h"
#include "edo/core/records.h"

namespace edo {

// The requisites service's address that the EDO controller uses when
// ULMAR_REQUISITES_URL is not set. A deployment setting.
inline constexpr const char* kRequisitesDefaultAddress = "https://requisites.example/ulmar/org";

struct Requisites {
    bool found = false;
    std::string type; // "SP" sole proprietor, "LE" organisation; empty when not found
    std::string inn;
    std::string kpp;
    std::string ogrn;
    std::string name;
    std::string fullName;
    std::string address;
    std::string zip;
    std::string region;
    std::string city;
    std::string district;
    std::string settlement;
    std::string street;
    std::string house;
    std::string building;
    std::string apartment;
    std::string taxBranch;
    std::string signerLast;
    std::string signerFirst;
    std::string signerMiddle;
    std::string signerPosition;
    std::string status;
    std::string statusNote;
};

struct CertificateFormFields {
    std::string signerLast;
    std::string signerFirst;
    std::string signerMiddle;
    std::string region; // one or two digits
    std::string city;
    std::string street;
};

// Asks "<base path>/<INN>" of the service at the base address. The INN must
// be 10 or 12 digits after trimming, else no request is made (code 23).
Requisites fetchRequisites(const std::string& baseAddress, const std::string& inn, OpStatus& status);
bool parseRequisites(const std::string& body, Requisites& record);
CertificateFormFields certificateRequisitesForForm(const CertificateInfo& certificate);

void splitFullName(const std::string& text, std::string& last, std::string& first, std::string& rest);
std::string trim(const std::string& text);
std::string requisiteText(const JsonValue& object, const std::string& key);
std::string takeFirstWord(std::string& text);

} // namespace edo
