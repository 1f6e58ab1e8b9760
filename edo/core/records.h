#pragma once
// Plain records passed between the layers of the document-exchange core:
// certificates, catalog items, operator accounts and their settings, signer
// profiles, organisations, registration forms, parties and receipts.
// Text fields are UTF-8; records copy and move member-wise.
#include <cstdint>
#include <string>
#include <vector>

#include "edo/core/marking.h"

namespace edo {

// Host of the marking operator's EDO Lite API that a new connection points at.
// A deployment setting: change it here when the service moves.
inline constexpr const char* kEdoLiteDefaultHost = "api.edolite.example";

// One certificate as a signing provider lists it.
struct CertificateInfo {
    std::string thumbprint; // SHA-1 of the DER, 40 upper-case hex digits
    std::string subject;
    std::string issuer;
    std::string inn;
    std::string kpp;
    std::string snils;
    std::string organization;
    std::string position;
    std::string ogrn;
    std::string personInn;
    std::string innLe;
    std::string ogrnip;
    std::string email;
    std::string surname;
    std::string givenName;
    std::string street;
    std::string city;
    std::string region;
    int64_t validFrom = 0; // Unix seconds UTC, 0 when unreadable
    int64_t validTo = 0;
    std::string provider;
    std::string providerName;
    std::string token;
    bool hasPrivateKey = false;
    std::vector<uint8_t> der;

    // validTo is set and already past; defined with the certificate helpers.
    bool isExpired() const;
    // 0 sole proprietor, 1 head of an organisation, 2 natural person.
    int ownerKind() const;
};

// One item of the local item catalog.
struct CatalogItem {
    std::string ref; // decimal id, empty for an item not yet stored
    std::string name;
    std::string fullName;
    std::string sku;
    std::string unitOkei = "796";
    std::string vatRate = "20";
    std::string gtin;
    std::string ean13;
    std::string tnved;
    std::string countryCode = "643";
    bool isMarked = false;
    std::string markingGroup;
    int64_t price = 0; // kopecks
};

// The name of a catalog item whose source names nothing: "Товар " and its
// GTIN, else "Товар " and where it came from (`origin`), so that the clerk
// can tell it from the others in the catalog.
std::string unnamedItemName(const std::string& gtin, const std::string& origin);

// Connection settings an operator implementation reads.
struct OperatorSettings {
    bool enabled = false; // copy of the account's flag, not stored
    std::string host = kEdoLiteDefaultHost;
    int port = 443;
    bool tls = true;
    std::string basePath;
    bool endpointCustom = false;
    std::string inn;
    std::string kpp;
    std::string orgName;
    std::string cert;
    int poll = 120;
    std::string apiKey;
    std::string login;
    std::string boxId;
    std::string subscriber;
    std::string edoId;
    std::string partnerToken;
    // The secret layer could not read apiKey at start (the keyring did not
    // answer): the connection is not used until it is read. Not stored.
    bool secretUnavailable = false;
};

// One configured operator connection ("operators" of the exchange configuration).
struct OperatorAccount {
    std::string id;
    std::string kind = "platforma-edo";
    std::string title;
    bool enabled = true;
    OperatorSettings settings;
    std::string incoming;
    std::string outgoing;
    int64_t orgId = 0;

    // The title, or the id when the title is empty.
    std::string label() const { return title.empty() ? id : title; }
};

// One signer profile ("signatures" of the exchange configuration).
struct SignatureEntry {
    std::string id;
    std::string cert;
    std::string signer;
    std::string position = "Кладовщик";
    std::string poa;
    std::string operatorId; // configuration key "operator" (a C++ keyword)
    int64_t orgId = 0;
};

// One organisation of the organisation directory.
struct OrganizationInfo {
    int64_t id = 0;
    std::string shortName;
    std::string name;
    std::string inn;
    std::string kpp;
    std::string ogrn;
    std::string address;
    std::string email;
    std::string phone;
    std::string cert;
};

// A mailbox registration request handed to an operator's registrar.
struct RegistrationForm {
    std::string type = "LE";
    std::string inn;
    std::string kpp;
    std::string ogrn;
    std::string name;
    std::vector<uint8_t> certificate;
    std::string taxBranch;
    std::string zip;
    std::string region;
    std::string city;
    std::string district;
    std::string settlement;
    std::string street;
    std::string house;
    std::string building;
    std::string apartment;
    std::string email;
    std::string phone;
    std::string signerFirst;
    std::string signerMiddle;
    std::string signerLast;
    std::string signerPosition;
    std::string taxAuthorityId;
    std::string tariffId;
};

// Requisites of one party of a document.
struct PartyInfo {
    std::string inn;
    std::string kpp;
    std::string name;
    std::string edoId;
    std::string address;
    std::string ogrn;
    std::string bankAccount;
    std::string bankName;
    std::string bik;
    std::string corrAccount;

    bool operator==(const PartyInfo&) const = default;
};

// One goods line under reconciliation. Quantities are thousandths of a unit,
// money is kopecks.
struct ReceiptLine {
    int lineNo = 0;      // the line's place in the document, its key (UpdLine::lineNo)
    std::string itemRef; // catalog item the line is mapped to; empty = unmapped
    std::string itemName;
    std::string supplierName;
    std::string supplierSku;
    std::string gtin;
    int64_t qtyDoc = 0;
    int64_t qtyFact = 0;
    int64_t price = 0;
    std::string vatRate;
    double unitRatio = 1.0;
    std::vector<MarkCode> expectedCodes; // codes the document lists for the line
    std::vector<MarkCode> scannedCodes;  // codes scanned against the line, in scan order
    bool volumeSort = false;
    // Carried from the document line; not stored with the receipt.
    int sellerLineNo = 0; // the seller's own number of the line, shown and quoted back
    std::string unitCode;
    std::string unitName;
    std::string tnvedCode;
    std::string countryCode;
    bool service = false;
    std::vector<std::string> packages;
    std::vector<MarkCode> packageCodes;
};

// Discrepancy kinds (stored as words) and resolutions (0-5).
enum DiscrepancyKind : int {
    DiscrepancyNone = 0,
    DiscrepancyShortage = 1,
    DiscrepancySurplus = 2,
    DiscrepancyMismatch = 3,
    DiscrepancyDamaged = 4,
    DiscrepancyMarkUnreadable = 5,
    DiscrepancyMarkMissingGoods = 6,
    DiscrepancyMarkExtraGoods = 7,
    DiscrepancyMarkForeignOwner = 8,
};

struct Discrepancy {
    int lineNo = 0;
    int kind = 0;
    int64_t delta = 0;
    std::string summary;
    int resolution = 0;
    std::string reason;
    std::string user;
    int64_t decidedAt = 0; // Unix seconds, 0 while undecided
};

// The accepted-receipt record: what the database stores and the receipt
// sinks receive.
struct ReceiptSnapshot {
    std::string receiptId;
    std::string edoDocId;
    PartyInfo seller;
    PartyInfo buyer;
    std::string number;
    int64_t date = 0;
    std::string basis;
    int checkMode = 1; // 0 none, 1 sampling, 2 full
    std::vector<ReceiptLine> lines;
    std::vector<Discrepancy> discrepancies;
    int64_t signedAt = 0; // 0 while unsigned
    int64_t total = 0;    // kopecks
};

// Stored words of check modes and resolutions.
std::string checkModeName(int mode);
int parseCheckMode(const std::string& text);
std::string resolutionName(int resolution);
int parseResolution(const std::string& text);

} // namespace edo
