#pragma once
// The receipt sink of the accounting program 1С: every delivered receipt
// becomes one JSON package in the exchange folder, which an external
// processing inside 1С reads. Repeated deliveries of an unchanged package
// are recognised by the payload hash kept in the export log.
#include <string>

#include "edo/service/receipt_sink.h"
#include "edo/service/service_config.h"

namespace edo {

class LocalDatabase;

class Exchange1cSink : public IReceiptSink {
public:
    // Both pointers are the service's and outlive the sink.
    Exchange1cSink(LocalDatabase* database, const ExchangeSettings* settings)
        : database_(database), settings_(settings) {}

    std::string id() const override { return "1c"; }
    std::string title() const override { return "1С (внешняя обработка)"; }
    void deliver(const ReceiptSnapshot& snapshot, OpStatus& status) override;
    bool enabled() const override;

private:
    LocalDatabase* database_ = nullptr;
    const ExchangeSettings* settings_ = nullptr;
};

// The package text, byte for byte what the 1С processing reads.
std::string receiptPackageJson(const ReceiptSnapshot& snapshot, const std::string& packageId,
                               const ExchangeSettings& settings);
// The package id: 36 characters grouped 8-4-4-4-12, fixed by the document's
// identity (operator id, number, date, seller INN, receipt id).
std::string receiptFingerprint(const ReceiptSnapshot& snapshot);
// 16 lower-case hexadecimal digits of a 64-bit FNV-1a hash with the
// program's own offset basis.
std::string receiptHash(const std::string& text);
// A JSON string literal with its quotes, and the escaped text alone.
std::string jsonQuote1c(const std::string& text);
std::string jsonEscape1c(const std::string& text);

} // namespace edo
